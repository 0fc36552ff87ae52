#include "app/AppQmlPlugins.h"
#include "app/App.h"
#include "app/MainWindow.h"
#include "app/Program.h"
#include "state/AppSettings.h"

#include "tests/app/shell/ShellTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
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

// The program's main window once it is mapped on the display (its X id), or empty after 60 s.
QString FindShownWindow() {
    QString window;
    QElapsedTimer timer;
    timer.start();
    while (window.isEmpty() && timer.elapsed() < 60000) {
        QThread::msleep(100);
        window = Output("xdotool", {"search", "--onlyvisible", "--name", "^Vantorel Uploader$"})
                     .section('\n', 0, 0)
                     .trimmed();
    }
    return window;
}

// What the display shows of a window: its geometry as xdotool reports it and a screenshot of the whole screen.
struct ShownWindow {
    QString Geometry;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    QImage Screen;
};

ShownWindow Look(const QString& window, const QString& shot) {
    ShownWindow shown;
    shown.Geometry = Output("xdotool", {"getwindowgeometry", window});
    const QRegularExpression pattern(QStringLiteral("Position: (\\d+),(\\d+).*Geometry: (\\d+)x(\\d+)"),
                                     QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(shown.Geometry);
    if (match.hasMatch()) {
        shown.Left = match.captured(1).toInt();
        shown.Top = match.captured(2).toInt();
        shown.Width = match.captured(3).toInt();
        shown.Height = match.captured(4).toInt();
    }
    QFile::remove(shot);
    QProcess::execute("import", {"-window", "root", shot});
    shown.Screen = QImage(shot);
    return shown;
}

// Pixels of one colour in the status line (the window's last 40 rows) on the screenshot.
int StatusLinePixels(const ShownWindow& shown, QRgb colour) {
    const QImage& image = shown.Screen;
    int count = 0;
    for (int y = std::max(0, shown.Top + shown.Height - 40); y < std::min(image.height(), shown.Top + shown.Height); ++y)
        for (int x = std::max(0, shown.Left); x < std::min(image.width(), shown.Left + shown.Width); ++x)
            count += image.pixel(x, y) == colour ? 1 : 0;
    return count;
}

// Looks at the window until `settled` holds for what is shown or 60 s have passed, and returns the last look. A
// window is placed and painted some time after it is mapped (longer on a busy machine): no fixed pause suffices.
template <typename Settled>
ShownWindow LookUntil(const QString& window, const QString& shot, Settled settled) {
    QElapsedTimer timer;
    timer.start();
    ShownWindow shown = Look(window, shot);
    while (!settled(shown) && timer.elapsed() < 60000) {
        QThread::msleep(100);
        shown = Look(window, shot);
    }
    return shown;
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

    const QString window = FindShownWindow();
    ASSERT_FALSE(window.isEmpty()) << "no window appeared";
    const QString shot = QString::fromStdString((home.Root() / "screen.png").string());
    // Wait until the window stands centred and its status line is painted.
    const ShownWindow shown = LookUntil(window, shot, [](const ShownWindow& look) {
        return look.Left == 160 && look.Top == 100 && look.Width == 1280 && look.Height == 800 &&
               StatusLinePixels(look, 0xFFA9B4C0) > 20;
    });
    EXPECT_TRUE(shown.Geometry.contains("Position: 160,100")) << shown.Geometry.toStdString();
    EXPECT_TRUE(shown.Geometry.contains("Geometry: 1280x800")) << shown.Geometry.toStdString();
    ASSERT_FALSE(shown.Screen.isNull());
    EXPECT_GT(StatusLinePixels(shown, 0xFFA9B4C0), 20);
    EXPECT_EQ(StatusLinePixels(shown, 0xFFF85149), 0);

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

    const QString window = FindShownWindow();
    ASSERT_FALSE(window.isEmpty()) << "no window appeared";
    const QString shot = QString::fromStdString((home.Root() / "screen.png").string());
    // Wait until the status line is painted wherever the window stands.
    const ShownWindow shown = LookUntil(window, shot, [](const ShownWindow& look) {
        return look.Width > 0 && StatusLinePixels(look, 0xFFA9B4C0) > 20;
    });
    ASSERT_GT(shown.Width, 0) << shown.Geometry.toStdString();
    ASSERT_FALSE(shown.Screen.isNull());
    EXPECT_GT(StatusLinePixels(shown, 0xFFA9B4C0), 20);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitCode(), 0);
    std::ifstream file(home.ConfigFolder() / "uploader.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(AppSettings::FromJson(text).UiScale, 0.0);
}

} // namespace
} // namespace vantorel::testing
