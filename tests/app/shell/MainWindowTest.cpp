/*
 * Builds the real main window inside the test process and checks the size, place, scale and status
 * line that it takes from the settings and the view model. SetUp loads the shared settings and
 * makes the engine; a test may then alter AppSettings::Current() before it calls Build. Later
 * changes go through the view model, and their effect is read from the QML items or from a grabbed
 * image.
 */
#include "app/AppQmlPlugins.h"
#include "app/MainWindow.h"
#include "state/AppSettings.h"
#include "viewmodels/MainViewModel.h"

#include "tests/app/QuickTestSupport.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QQmlApplicationEngine>

#include <limits>

namespace vantorel::testing {
namespace {

// The main window's QML, loaded offscreen around a real view model.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        vantorel::test::EnsureGuiApp(vantorel::test::GuiPlatform::Offscreen);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Current() is shared by the whole process, so it is loaded afresh for each test;
        // otherwise values set by one test would reach the next.
        AppSettings::Current() = AppSettings::Load();
        AppSettings::Current().KeepScans = false;
        m_engine = std::make_unique<QQmlApplicationEngine>();
    }
    // Kept apart from SetUp so that a test can change the settings before the window is
    // constructed. Find and m_window may be used only after it.
    void Build() {
        m_viewModel = std::make_unique<MainViewModel>();
        m_window = std::make_unique<MainWindow>(*m_engine, m_viewModel.get());
    }
    // The window goes first, as it was given both the engine and the view model. The engine goes
    // before the view model, so that no QML object outlives the model it was built around. Left to
    // themselves, the members would be destroyed in reverse order of declaration, the view model
    // before the engine.
    void TearDown() override {
        m_window.reset();
        m_engine.reset();
        m_viewModel.reset();
    }
    QQuickItem* Find(const QString& name) const {
        return vantorel::test::FindItem(m_window->Window()->contentItem(), name);
    }

    TempHome m_home;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<MainViewModel> m_viewModel;
    std::unique_ptr<MainWindow> m_window;
};

TEST_F(MainWindowTest, TheWindowHasItsTitleMinimumAndScaler) {
    Build();
    QQuickWindow* window = m_window->Window();
    EXPECT_EQ(window->title(), QStringLiteral("Vantorel Uploader"));
    EXPECT_EQ(window->minimumWidth(), 900);
    EXPECT_EQ(window->minimumHeight(), 560);
    EXPECT_EQ(window->width(), 1280);
    EXPECT_EQ(window->height(), 800);
    ASSERT_NE(m_window->Scaler(), nullptr);
    EXPECT_DOUBLE_EQ(m_window->Scaler()->property("uiScale").toDouble(), 1.0);
}

TEST_F(MainWindowTest, SavedSizesBelowTheMinimumAreRaisedAndAnUnusablePlaceIsIgnored) {
    AppSettings::Current().Width = 600;
    // NaN compares false with everything, so a bare "less than the minimum" check would let it
    // through; the height must still become 560.
    AppSettings::Current().Height = std::numeric_limits<double>::quiet_NaN();
    AppSettings::Current().X = 50000;
    AppSettings::Current().Y = 100;
    Build();
    EXPECT_EQ(m_window->Window()->width(), 900);
    EXPECT_EQ(m_window->Window()->height(), 560);
    // Where the window lands instead is left open; it only has to be well away from the saved
    // 50000.
    EXPECT_LT(m_window->Window()->x(), 50000 - 1000);
}

TEST_F(MainWindowTest, TheViewModelsScaleRescalesTheViewWithoutResizingTheWindow) {
    Build();
    QQuickWindow* window = m_window->Window();
    m_viewModel->SetUiScale(1.5);
    EXPECT_DOUBLE_EQ(m_window->Scaler()->property("uiScale").toDouble(), 1.5);
    // The content is laid out in a smaller area and then enlarged: 1280 / 1.5 is about 853.33,
    // which at scale 1.5 fills the 1280 again.
    EXPECT_NEAR(m_window->Scaler()->width(), window->width() / 1.5, 0.01);
    EXPECT_EQ(window->width(), 1280);
    // A scale that is not positive falls back to 1.0 here too, not only when it comes from the
    // settings.
    m_viewModel->SetUiScale(-1);
    EXPECT_DOUBLE_EQ(m_window->Scaler()->property("uiScale").toDouble(), 1.0);
}

TEST_F(MainWindowTest, TheStatusLineShowsTheStatusInItsColour) {
    // The welcome card would cover the status line.
    AppSettings::Current().ShowWelcome = false;
    Build();
    m_window->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->Window()));
    QQuickItem* status = Find(QStringLiteral("StatusText"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(),
              QStringLiteral("Choose a folder of FITS or XISF frames and press Scan."));
    EXPECT_EQ(status->property("color").value<QColor>(), QColor::fromRgba(0xFFA9B4C0));
    // The second argument is what turns the colour from the grey checked above to the red checked
    // below.
    m_viewModel->SetStatus(QStringLiteral("Folder not found: /x"), true);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Folder not found: /x"));
    EXPECT_EQ(status->property("color").value<QColor>(), QColor::fromRgba(0xFFF85149));

    // The grabbed window shows the status colour itself.
    const QImage image = m_window->Window()->grabWindow();
    // The item's own coordinates are mapped to those of the scene, which match the image's pixels
    // at a device pixel ratio of 1.
    const QRectF box = status->mapRectToScene(QRectF(0, 0, status->width(), status->height()));
    int red = 0;
    for (int y = int(box.top()); y < int(box.bottom()); ++y)
        for (int x = int(box.left()); x < int(box.right()); ++x)
            red += image.pixel(x, y) == 0xFFF85149 ? 1 : 0;
    // Smoothed glyph edges blend with the background, so only part of the text has the exact
    // colour; hence a low threshold and no fixed count.
    EXPECT_GT(red, 10);
}

} // namespace
} // namespace vantorel::testing
