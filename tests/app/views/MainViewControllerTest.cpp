/*
 * Drives a MainViewController inside a shown window and checks what it writes to the view model:
 * folder paths, command runs, selected frames and the copy button's text. Input goes in as key
 * presses and clicks or as direct calls to the controller's slots, and results are read back
 * through the view model's properties, where a command keeps its own run count. The fixture
 * replaces the controller's sleep with one that ends on a signal, so timed text is tested without
 * real delays. One test swaps in a real BatchViewModel, and the last one calls the static
 * formatting functions without the fixture.
 */
#include "app/grid/GridSelection.h"
#include "app/grid/GridSortProxy.h"
#include "app/views/MainViewController.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"
#include "tests/app/views/ControllerHarness.h"
#include "tests/state/TempHome.h"
#include "tests/viewmodels/BatchTestNight.h"
#include "state/AppSettings.h"
#include "viewmodels/BatchViewModel.h"

#include <QClipboard>
#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroSignal>

// The plugins are linked statically: without these imports nothing refers to them, and the QML
// engine could not resolve their modules.
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)

using namespace vantorel;
using namespace vantorel::test;

namespace {

// A clock the test moves by hand: every wait ends when the test says so.
class ManualClock : public QObject {
    Q_OBJECT
public:
    // Number of sleeps now suspended: raised before the await and lowered after the resume, so 1
    // means that one wait is pending.
    int Waiting = 0;
    // The delay asked for by the latest sleep. It is only recorded and takes no real time.
    std::chrono::milliseconds LastDelay{0};
    void Elapse() { emit elapsed(); }
signals:
    // One emission resumes every sleep that is awaiting the signal at that moment; a sleep begun
    // later needs another.
    void elapsed();
};

class MainViewControllerTest : public ControllerHarness {
protected:
    // The order matters: the application object must exist before any window, and the controller
    // gets its sleep once the harness is up.
    void SetUp() override
    {
        EnsureGuiApp(GuiPlatform::Offscreen);
        std::vector<QVariantMap> frames;
        // The index is padded to three digits, so 7 gives frame-007.fits and sorting by name
        // agrees with sorting by number.
        for (int i = 0; i < 100; ++i) {
            frames.push_back({{"name", QStringLiteral("frame-%1.fits").arg(i, 3, 10, QChar('0'))}, {"stars", i}});
        }
        rows.Reset(frames);
        ShowHarness();
        // A failed ASSERT inside ShowHarness leaves only that function, so SetUp has to stop by
        // itself before it uses the controller.
        if (HasFatalFailure()) {
            return;
        }
        // The coroutine reads the captured this again after it resumes, and captures live in the
        // closure, not in the coroutine frame. The stored function must therefore outlive a
        // pending sleep.
        controller->SetSleep([this](std::chrono::milliseconds delay) -> QCoro::Task<void> {
            ++clock.Waiting;
            clock.LastDelay = delay;
            co_await qCoro(&clock, &ManualClock::elapsed);
            --clock.Waiting;
        });
    }

    ManualClock clock;
};

TEST_F(MainViewControllerTest, ControlOBrowsesAndJoinsTheFoldersInOrder)
{
    dialogs->Answer = {"a", "b", "c"};
    Press(Qt::Key_O, Qt::ControlModifier);
    WAIT_UNTIL(vm->property("folderPath").toString() == "a; b; c", 15000);
    EXPECT_EQ(dialogs->Title, "Choose one or more folders of FITS or XISF frames");
    EXPECT_TRUE(dialogs->Multiple);
    EXPECT_EQ(vm->property("scanCommand").value<QObject*>()->property("runs").toInt(), 0) << "browsing never scans";
}

TEST_F(MainViewControllerTest, BrowseButtonAndACancelledDialog)
{
    vm->setProperty("folderPath", "/nights/m31");
    // An empty answer plays the cancelled dialog.
    dialogs->Answer = {};
    QQuickItem* browse = Item("BrowseButton");
    ASSERT_NE(browse, nullptr);
    Click(browse);
    // Waiting for the call proves that the click opened the dialog; otherwise an unchanged path
    // would also pass when the click did nothing.
    WAIT_UNTIL(dialogs->Calls == 1, 15000);
    EXPECT_EQ(vm->property("folderPath").toString(), "/nights/m31");
}

TEST_F(MainViewControllerTest, GlobalKeysRunTheirCommands)
{
    auto runs = [&](const char* command) {
        return vm->property(command).value<QObject*>()->property("runs").toInt();
    };
    Press(Qt::Key_F1, Qt::ShiftModifier);
    Press(Qt::Key_Return, Qt::ControlModifier);
    // Nothing is running and no overlay is open, so this Escape must leave the cancel count at 0.
    Press(Qt::Key_Escape);
    EXPECT_EQ(runs("toggleGuideCommand"), 1);
    EXPECT_EQ(runs("scanCommand"), 1);
    EXPECT_EQ(runs("cancelCommand"), 0);
    vm->setProperty("isRunning", true);
    Press(Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(runs("cancelCommand"), 1);
    // The crash overlay outranks the running scan set above: F1 is swallowed, leaving the guide
    // count at 1, and Escape closes the report.
    vm->setProperty("crashVisible", true);
    Press(Qt::Key_F1);
    Press(Qt::Key_Escape);
    EXPECT_EQ(runs("toggleGuideCommand"), 1);
    EXPECT_EQ(runs("closeCrashCommand"), 1);
}

TEST_F(MainViewControllerTest, KeysRunCommandsWhoseRulesSayNo)
{
    auto command = [&](const char* name) { return vm->property(name).value<QObject*>(); };
    // Each command refuses from here on, yet the counts below still rise: the controller runs
    // commands without asking canExecute.
    for (const char* name :
         {"toggleGuideCommand", "scanCommand", "cancelCommand", "closeCrashCommand", "dismissWelcomeCommand"}) {
        command(name)->setProperty("canExecute", false);
    }
    Press(Qt::Key_F1);
    Press(Qt::Key_Enter, Qt::ControlModifier);
    vm->setProperty("isRunning", true);
    Press(Qt::Key_Escape);
    // isRunning is still true, so this Escape also shows that the welcome card comes before the
    // scan: the cancel count stays at 1.
    vm->setProperty("welcomeVisible", true);
    Press(Qt::Key_Escape);
    controller->onWelcomeBackdropPressed();
    vm->setProperty("crashVisible", true);
    Press(Qt::Key_Escape);
    EXPECT_EQ(command("toggleGuideCommand")->property("runs").toInt(), 1);
    EXPECT_EQ(command("scanCommand")->property("runs").toInt(), 1);
    EXPECT_EQ(command("cancelCommand")->property("runs").toInt(), 1);
    EXPECT_EQ(command("dismissWelcomeCommand")->property("runs").toInt(), 2) << "Escape and the backdrop";
    EXPECT_EQ(command("closeCrashCommand")->property("runs").toInt(), 1);
}

TEST_F(MainViewControllerTest, CopiedFor1500Milliseconds)
{
    vm->setProperty("crashReportText", "the report");
    controller->onCopyCrashReport();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "the report");
    EXPECT_EQ(controller->CopyButtonText(), "Copied");
    EXPECT_EQ(clock.LastDelay, std::chrono::milliseconds(1500));
    EXPECT_EQ(clock.Waiting, 1);
    // Lets the event loop turn, so a text that goes back without waiting for the clock would be
    // caught.
    QTest::qWait(20);
    EXPECT_EQ(controller->CopyButtonText(), "Copied") << "still waiting";
    clock.Elapse();
    WAIT_UNTIL(controller->CopyButtonText() == "Copy report", 15000);
}

TEST_F(MainViewControllerTest, FrameSelectionsReachTheViewModel)
{
    vm->setProperty("showEveryFrame", true);
    QQuickItem* grid = Item("FramesGrid");
    ASSERT_NE(grid, nullptr);
    auto* selection = grid->property("selection").value<QItemSelectionModel*>();
    // A plain click selects row 2 alone; the Control click then adds row 5 to it.
    GridSelection::clickRow(selection, 2, Qt::NoModifier);
    GridSelection::clickRow(selection, 5, Qt::ControlModifier);
    const QVariantList chosen = vm->property("selectedFrames").toList();
    ASSERT_EQ(chosen.size(), 2);
    // Compares pointers: the view model must receive the row objects themselves, in row order.
    EXPECT_EQ(chosen[0].value<QObject*>(), rows.At(2));
    EXPECT_EQ(chosen[1].value<QObject*>(), rows.At(5));
    rows.Reset({{{"name", "new"}}});
    EXPECT_TRUE(vm->property("selectedFrames").toList().isEmpty()) << "a reset hands over an empty selection";
}

TEST_F(MainViewControllerTest, RevealBatchRowSelectsScrollsAndFocuses)
{
    // The Upload surface's grid over a real upload view model of a hundred sessions.
    vantorel::testing::TempHome home;
    // Replaces the shared settings that an earlier test may have left behind; the home has to be
    // in place before they are loaded.
    AppSettings::Current() = AppSettings::Load();
    using vantorel::testing::operator+;
    vantorel::testing::TestNight night;
    // A hundred sessions of three frames each. Targets run from 100 to 199, all three digits long,
    // so sorting them as text keeps the numeric order and row 90 stays row 90.
    for (int i = 0; i < 100; ++i) {
        night.AddMany(3, "s" + std::to_string(i),
                      vantorel::testing::RigA + vantorel::testing::Backyard + vantorel::testing::Sky("Target " + std::to_string(100 + i), "10", "40"),
                      i * 4);
    }
    BatchServices services;
    // A signed-out user with empty lists: the batch is built from the frames alone.
    services.IsSignedIn = [] { return false; };
    services.Locations = [] { return QList<Location>(); };
    services.Equipments = [] { return QList<Equipment>(); };
    services.Projects = [] { return QList<Project>(); };
    services.Labels = [] { return QString(); };
    services.ApiToken = [] { return QString(); };
    services.Username = [] { return QString(); };
    services.BaseUrl = [] { return QString(); };
    BatchViewModel batch(services, AppSettings::Current());
    batch.SetFrames(night.Rows());
    batch.Rebuild();
    ASSERT_EQ(batch.Groups()->Count(), 100);
    vm->setProperty("batch", QVariant::fromValue<QObject*>(&batch));
    vm->setProperty("isFramesSurface", false);
    QQuickItem* grid = Item("BatchGrid");
    ASSERT_NE(grid, nullptr);
    WAIT_UNTIL(grid->isVisible() && grid->height() > 0, 15000);

    // A grid shown in this same turn has not loaded its rows yet and does not scroll; the test reveals once it has.
    QQuickItem* body = FindItem(grid, "batchBody");
    ASSERT_NE(body, nullptr);
    // 36 * 90 is 3240: the content must be longer than that before row 90 can be scrolled to.
    WAIT_UNTIL(body->property("contentHeight").toDouble() > 36 * 90, 15000);
    controller->revealBatchRow(batch.Groups()->Rows().at(90).get());
    auto* selection = grid->property("selection").value<QItemSelectionModel*>();
    EXPECT_EQ(GridSelection::selectedRows(selection), QList<int>{90});
    WAIT_UNTIL(grid->hasActiveFocus(), 15000);
    // Past 2160 the view has clearly left the top; the exact resting place is left open.
    WAIT_UNTIL(body->property("contentY").toDouble() > 36 * 60, 15000);
    // batch lives on this stack frame while the view model outlives it, so the pointer is
    // withdrawn before batch is destroyed.
    vm->setProperty("batch", QVariant());
}

TEST(MainViewControllerFormatTest, PercentAndScaleTexts)
{
    EnsureGuiApp(GuiPlatform::Offscreen);
    // Number texts follow the default locale; fixing it keeps the expected strings the same on any
    // machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(MainViewController::percentText(37.4), "37%");
    // Halves round up here: 99.5 reads 100%, while 37.4 above drops to 37%.
    EXPECT_EQ(MainViewController::percentText(99.5), "100%");
    EXPECT_EQ(MainViewController::scaleTexts({1.0, 1.25, 1.5, 1.75, 2.0}),
              (QStringList{"100%", "125%", "150%", "175%", "200%"}));
    const QFont font("Inter");
    const QString path = "/home/me/astro/2025/nights/m31/lights";
    // At 170 this path is too long, so its middle gives way to an ellipsis and the last folder
    // stays readable. The short path below fits in 400 and comes back unchanged.
    const QString shortened = MainViewController::elidePath(path, font, 170);
    EXPECT_TRUE(shortened.startsWith("/\u2026/") || shortened.contains(QStringLiteral("\u2026"))) << shortened.toStdString();
    EXPECT_TRUE(shortened.endsWith("/lights")) << shortened.toStdString();
    EXPECT_EQ(MainViewController::elidePath("/short", font, 400), "/short");
}

} // namespace

#include "MainViewControllerTest.moc"
