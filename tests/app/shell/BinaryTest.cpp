/*
 * Runs the built executable as a child process and judges it from outside: by its exit status, its
 * standard error and the files it leaves in a temporary home. The lock file in the data folder
 * ties the two processes together. A test takes it first so that the child ends by itself, probes
 * it to learn how far the child has come, or makes it impossible to open. Settings travel through
 * uploader.json, written before the start and read back after the exit.
 */
#include "app/Program.h"
#include "state/AppSettings.h"
#include "state/SyncPaths.h"

#include "tests/app/shell/ShellTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

class BinaryTest : public ::testing::Test {
protected:
    std::string LockPath() const { return (m_home.DataFolder() / "uploader.lock").string(); }

    // A failed ASSERT leaves only this helper, not the test that called it, so the callers still
    // check for themselves that the program came up or finished.
    void Start(QProcess& program, const QStringList& arguments = {}) {
        program.setProcessEnvironment(ProgramEnvironment(m_home, "offscreen"));
        program.start(QStringLiteral(VANTOREL_EXE), arguments);
        ASSERT_TRUE(program.waitForStarted());
    }

    // Waits until the program holds its lock (it is then past start-up and building its window).
    bool WaitUntilLocked(QProcess& program) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000 && program.state() == QProcess::Running) {
            // The file is looked for first because TryTake makes a missing one and would take the
            // lock ahead of the program. The file alone proves nothing, as it outlives a lock;
            // only a refused attempt shows that the program holds it. A lock won by the probe is
            // dropped at the end of the condition.
            if (fs::exists(LockPath()) && !InstanceLock::TryTake(LockPath()))
                return true;
            QThread::msleep(50);
        }
        // Reached after 15 s, or sooner if the program has ended and can no longer take the lock.
        return false;
    }

    TempHome m_home;
};

TEST_F(BinaryTest, SigtermClosesTheWindowAsAUserDoesAndExitsZero) {
    AppSettings settings;
    // A saved place keeps the window's size as it was (the offscreen screen is only 800 x 600).
    settings.Width = 1000;
    // Both sizes lie above the window's minimum of 900 x 560, so they are not raised and must come
    // back unchanged.
    settings.Height = 700;
    settings.X = 10;
    settings.Y = 20;
    fs::create_directories(m_home.ConfigFolder());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // program starts.
    std::ofstream(m_home.ConfigFolder() / "uploader.json") << settings.ToJson();

    QProcess program;
    Start(program);
    ASSERT_TRUE(WaitUntilLocked(program)) << program.readAllStandardError().toStdString();
    // The lock is held before the window is finished; the pause lets it come up, so that the
    // signal meets a running window.
    QThread::msleep(1500);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    // A SIGTERM left to its default action would kill the process, and QProcess would report
    // CrashExit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    std::ifstream file(m_home.ConfigFolder() / "uploader.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const AppSettings saved = AppSettings::FromJson(text);
    EXPECT_DOUBLE_EQ(saved.Width, 1000);
    EXPECT_DOUBLE_EQ(saved.Height, 700);
    EXPECT_EQ(saved.X, 10.0);
    EXPECT_EQ(saved.Y, 20.0);
    EXPECT_FALSE(saved.Maximized);
    // The lock is released with the process, and its file stays.
    EXPECT_NE(InstanceLock::TryTake(LockPath()), nullptr);
}

TEST_F(BinaryTest, ASecondInstanceSaysSoAndExitsZero) {
    // The lock lasts as long as this variable, so it has to stay in scope until the child has
    // finished.
    auto held = InstanceLock::TryTake(LockPath());
    ASSERT_NE(held, nullptr);
    QProcess program;
    Start(program, {"--server", "https://api.example.com"});
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.readAllStandardError().toStdString(), "Vantorel is already running.\n");
    EXPECT_FALSE(fs::exists(m_home.ConfigFolder() / "uploader.json"));
}

TEST_F(BinaryTest, ABadServerValueIsReportedAndTheProgramStarts) {
    // With the lock taken the program ends by itself, and its whole error output can be compared.
    // The second line of that output proves that it went on past the bad value as far as the lock.
    auto held = InstanceLock::TryTake(LockPath());
    ASSERT_NE(held, nullptr);
    QProcess program;
    Start(program, {"--server=ftp://files.example"});
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.readAllStandardError().toStdString(),
              "--server: not an http(s) address, ignored: ftp://files.example\nVantorel is already running.\n");
}

TEST_F(BinaryTest, ALockFileItMayNotOpenEndsTheProgramWithACrashReport) {
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    if (QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "setpriv is missing";
    // Folders the other user may enter and write reports into; a lock file only root may open.
    fs::create_directories(m_home.DataFolder() / "crash-reports");
    // chmod sets the mode exactly, while the folders made above had theirs cut by the umask. Every
    // folder on the way needs it, or the other user could not reach the last one.
    for (const fs::path& folder : {m_home.Root(), m_home.Root() / "data", m_home.DataFolder(),
                                   m_home.DataFolder() / "crash-reports"})
        ::chmod(folder.c_str(), 0777);
    std::ofstream(LockPath()) << "";
    ::chmod(LockPath().c_str(), 0600);

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(m_home, "offscreen"));
    // Start is not used here because the command is setpriv. It replaces itself with the program,
    // so the exit status seen below is the program's own.
    program.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(VANTOREL_EXE)});
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_TRUE(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0);
    int reports = 0;
    // Searching backwards from position 0 can match only at the start of the name, which makes
    // rfind a prefix test.
    for (const auto& entry : fs::directory_iterator(m_home.DataFolder() / "crash-reports"))
        reports += entry.path().filename().string().rfind("crash-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(program.readAllStandardError().toStdString().find("already running"), std::string::npos);
}

} // namespace
} // namespace vantorel::testing
