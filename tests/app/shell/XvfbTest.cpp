#include "app/AppQmlPlugins.h"
#include "app/App.h"
#include "app/MainWindow.h"
#include "app/Program.h"
#include "state/AppSettings.h"

#include "tests/app/shell/ShellTestSupport.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vantorel::testing {
namespace {

bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

QString Output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(15000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The renderer the program's window ends up with, in this process (one application per test process).
QSGRendererInterface::GraphicsApi RendererFor(const std::vector<std::string>& arguments, const char* variable) {
    TempHome home;
    Program::SoftwareRendering = Program::WantsSoftwareRendering(arguments, variable);
    App::Configure(Program::SoftwareRendering);
    static int argc = 1;
    static char name[] = "vantorel";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    auto* app = new App(argc, argv);
    app->OnFrameworkInitializationCompleted();
    QQuickWindow* window = app->Window()->Window();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
    QTest::qWait(200);
    const auto api = window->rendererInterface()->graphicsApi();
    window->close();
    app->Shutdown();
    return api;
}

class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HasDisplay())
            GTEST_SKIP() << "no X display: run under xvfb-run (scripts/test.sh does)";
    }
};

TEST_F(XvfbTest, TheSoftwareRendererWithTheOption) {
    EXPECT_EQ(RendererFor({"--software-rendering"}, nullptr), QSGRendererInterface::Software);
}

TEST_F(XvfbTest, TheSoftwareRendererWithTheVariableOne) {
    EXPECT_EQ(RendererFor({}, "1"), QSGRendererInterface::Software);
}

TEST_F(XvfbTest, OpenGlOtherwise) {
    EXPECT_EQ(RendererFor({}, "yes"), QSGRendererInterface::OpenGL);
}

// The program on the display: its first window is 1280 x 800, centred on a 1600 x 1000 screen (xvfb-run's
// server is started with that size by scripts/test.sh), and the status line is drawn in #FFA9B4C0.
TEST_F(XvfbTest, TheFirstWindowIsCentredAndItsStatusLineGrey) {
    const QString screen = Output("xdpyinfo", {}).section("dimensions:", 1, 1).simplified().section(' ', 0, 0);
    if (!screen.isEmpty() && screen != QLatin1String("1600x1000"))
        GTEST_SKIP() << "the screen is " << screen.toStdString() << ", not 1600x1000";
    TempHome home;
    // Default settings but for the welcome card, which would cover the status line.
    AppSettings settings;
    settings.ShowWelcome = false;
    std::filesystem::create_directories(home.ConfigFolder());
    std::ofstream(home.ConfigFolder() / "uploader.json") << settings.ToJson();
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(home, "xcb"));
    program.start(QStringLiteral(VANTOREL_EXE), {});
    ASSERT_TRUE(program.waitForStarted());

    QString window;
    QElapsedTimer timer;
    timer.start();
    while (window.isEmpty() && timer.elapsed() < 15000) {
        QThread::msleep(200);
        window = Output("xdotool", {"search", "--name", "^Vantorel Uploader$"}).section('\n', 0, 0).trimmed();
    }
    ASSERT_FALSE(window.isEmpty()) << "no window appeared";
    QThread::msleep(1500);
    const QString geometry = Output("xdotool", {"getwindowgeometry", window});
    EXPECT_TRUE(geometry.contains("Position: 160,100")) << geometry.toStdString();
    EXPECT_TRUE(geometry.contains("Geometry: 1280x800")) << geometry.toStdString();

    const QString shot = QString::fromStdString((home.Root() / "screen.png").string());
    QProcess::execute("import", {"-window", "root", shot});
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // The status line is the window's last 40 rows.
    int grey = 0;
    int red = 0;
    for (int y = 100 + 800 - 40; y < 100 + 800; ++y) {
        for (int x = 160; x < 160 + 1280; ++x) {
            const QRgb pixel = image.pixel(x, y);
            grey += pixel == 0xFFA9B4C0 ? 1 : 0;
            red += pixel == 0xFFF85149 ? 1 : 0;
        }
    }
    EXPECT_GT(grey, 20);
    EXPECT_EQ(red, 0);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
}

// A hand-edited scale of 0 would draw nothing: the window shows it as 1.0, and the file keeps its value.
TEST_F(XvfbTest, ASavedScaleOfZeroIsShownAsOne) {
    TempHome home;
    AppSettings settings;
    settings.UiScale = 0;
    settings.ShowWelcome = false; // the welcome card would cover the status line
    std::filesystem::create_directories(home.ConfigFolder());
    std::ofstream(home.ConfigFolder() / "uploader.json") << settings.ToJson();
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(home, "xcb"));
    program.start(QStringLiteral(VANTOREL_EXE), {});
    ASSERT_TRUE(program.waitForStarted());

    QString window;
    QElapsedTimer timer;
    timer.start();
    while (window.isEmpty() && timer.elapsed() < 15000) {
        QThread::msleep(200);
        window = Output("xdotool", {"search", "--name", "^Vantorel Uploader$"}).section('\n', 0, 0).trimmed();
    }
    ASSERT_FALSE(window.isEmpty()) << "no window appeared";
    QThread::msleep(1500);
    const QString geometry = Output("xdotool", {"getwindowgeometry", window});
    const QRegularExpression pattern(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                     QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(geometry);
    ASSERT_TRUE(match.hasMatch()) << geometry.toStdString();
    const int left = match.captured(1).toInt();
    const int top = match.captured(2).toInt();
    const int width = match.captured(3).toInt();
    const int height = match.captured(4).toInt();

    const QString shot = QString::fromStdString((home.Root() / "screen.png").string());
    QProcess::execute("import", {"-window", "root", shot});
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    int grey = 0;
    for (int y = std::max(0, top + height - 40); y < std::min(image.height(), top + height); ++y)
        for (int x = std::max(0, left); x < std::min(image.width(), left + width); ++x)
            grey += image.pixel(x, y) == 0xFFA9B4C0 ? 1 : 0;
    EXPECT_GT(grey, 20);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
    std::ifstream file(home.ConfigFolder() / "uploader.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(AppSettings::FromJson(text).UiScale, 0.0);
}

} // namespace
} // namespace vantorel::testing
