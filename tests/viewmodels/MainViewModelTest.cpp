/*
 * Checks the view model's start, status line, surfaces, scale, saved switches and commands, mostly
 * by counting change signals and comparing memory with what is on disk. Vm() gives a view model
 * that the fixture owns, so settings and files that affect the start are prepared before its first
 * call. AppSettings::Current() is the copy in memory, while AppSettings::Load() and the presence
 * of uploader.json show what was really saved. Commands catch what their bodies throw, so failures
 * are seen through the crash report count and FatalCount.
 */
#include "viewmodels/MainViewModel.h"

#include "state/ScanCache.h"
#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/MainViewModelFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <limits>

namespace vantorel::testing {
namespace {

class MainViewModelTest : public MainViewModelFixture {
protected:
    // Hands the frame and session models to the fixture's model checks, so wrong row signals can
    // surface in tests that never look at the tables.
    void Built(MainViewModel& vm) override { CheckModels({vm.Rows(), vm.Sessions()}); }
};

TEST_F(MainViewModelTest, AFirstStartShowsTheWelcomeTheFramesSurfaceAndTheChooseFolderStatus) {
    MainViewModel* const vm = &Vm();
    EXPECT_TRUE(vm->WelcomeVisible());
    EXPECT_TRUE(vm->ShowWelcomeOnStartup());
    EXPECT_TRUE(vm->IsFramesSurface());
    EXPECT_FALSE(vm->IsUploadSurface());
    EXPECT_EQ(vm->StatusText(), QStringLiteral("Choose a folder of FITS or XISF frames and press Scan."));
    // The value is read as alpha, red, green, blue: opaque, with 169, 180 and 192. This is the
    // brush of a status that is no error.
    EXPECT_EQ(vm->StatusBrush(), QColor::fromRgba(0xFFA9B4C0));
    EXPECT_DOUBLE_EQ(vm->UiScale(), 1.0);
    EXPECT_EQ(vm->ConfirmActionText(), QStringLiteral("Create"));
    EXPECT_EQ(vm->UiScaleOptions(), (std::vector<double>{1.0, 1.25, 1.5, 1.75, 2.0}));
    EXPECT_TRUE(vm->CanChangeKeepScans());
    EXPECT_FALSE(vm->ClearScanCommand()->CanExecute());
    EXPECT_TRUE(vm->ScanCommand()->CanExecute());
    // Scans are kept by default, so the cache is open in the local data folder.
    ASSERT_NE(vm->ScanCache(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(Home().DataFolder() / "scans.db"));
}

// A cache that fails to open is no reason to bother the user: the pointer stays null and the usual
// first status appears, so code using ScanCache() has to allow for null.
TEST_F(MainViewModelTest, ACacheThatCannotBeOpenedLeavesNoCacheAndStartsNormally) {
    // A folder where the database file should be.
    std::filesystem::create_directories(Home().DataFolder() / "scans.db");
    MainViewModel* const vm = &Vm();
    EXPECT_EQ(vm->ScanCache(), nullptr);
    EXPECT_EQ(vm->StatusText(), QStringLiteral("Choose a folder of FITS or XISF frames and press Scan."));
}

TEST_F(MainViewModelTest, SettingsAreCopiedWithoutNoticesOrSaving) {
    // All five values differ from the defaults seen on a first start, so each check below fails if
    // its setting is not copied.
    AppSettings::Current().ScanSubfolders = false;
    AppSettings::Current().MeasureStars = false;
    AppSettings::Current().KeepScans = false;
    AppSettings::Current().ShowWelcome = false;
    AppSettings::Current().UiScale = 1.5;
    MainViewModel* const vm = &Vm();
    EXPECT_FALSE(vm->ScanSubfolders());
    EXPECT_FALSE(vm->MeasureStars());
    EXPECT_FALSE(vm->KeepScans());
    EXPECT_FALSE(vm->WelcomeVisible());
    EXPECT_FALSE(vm->ShowWelcomeOnStartup());
    EXPECT_DOUBLE_EQ(vm->UiScale(), 1.5);
    EXPECT_EQ(vm->ScanCache(), nullptr);
    // Taking over the settings must not go through the saving path of the setters, or each start
    // would write the file.
    EXPECT_FALSE(std::filesystem::exists(Home().ConfigFolder() / "uploader.json"));
}

TEST_F(MainViewModelTest, SetStatusSetsTheTextThenTheErrorFlagAndTheBrush) {
    MainViewModel* const vm = &Vm();
    QStringList order;
    // One signal carrying the property name records the order across properties, which separate
    // spies could not show.
    QObject::connect(vm, &ObservableObject::propertyChanged, [&](const QString& name) { order << name; });
    vm->SetStatus(QStringLiteral("Broken"), true);
    EXPECT_EQ(order, (QStringList{"StatusText", "IsError", "StatusBrush"}));
    EXPECT_EQ(vm->StatusBrush(), QColor::fromRgba(0xFFF85149));
    order.clear();
    // Repeating the same text and flag announces nothing, so bindings are not refreshed
    // needlessly.
    vm->SetStatus(QStringLiteral("Broken"), true);
    EXPECT_TRUE(order.isEmpty());
    vm->SetStatus(QStringLiteral("Fine"), false);
    EXPECT_EQ(vm->StatusBrush(), QColor::fromRgba(0xFFA9B4C0));
}

TEST_F(MainViewModelTest, SurfacesSwitchAndAnnounceBoth) {
    MainViewModel* const vm = &Vm();
    QSignalSpy upload(vm, &MainViewModel::isUploadSurfaceChanged);
    QSignalSpy frames(vm, &MainViewModel::isFramesSurfaceChanged);
    vm->ShowUploadCommand()->execute();
    EXPECT_TRUE(vm->IsUploadSurface());
    EXPECT_FALSE(vm->IsFramesSurface());
    // Already on the upload surface, so this changes nothing. Of the three commands only the first
    // and the last switch, which makes 2 signals for each property.
    vm->ShowUploadCommand()->execute();
    vm->ShowFramesCommand()->execute();
    EXPECT_EQ(upload.count(), 2);
    EXPECT_EQ(frames.count(), 2);
}

TEST_F(MainViewModelTest, AnAutomaticScaleIsShownButNotSaved) {
    MainViewModel* const vm = &Vm();
    QSignalSpy scale(vm, &MainViewModel::uiScaleChanged);
    QSignalSpy transform(vm, &MainViewModel::uiScaleTransformChanged);
    vm->ApplyAutoUiScale(1.5);
    EXPECT_DOUBLE_EQ(vm->UiScale(), 1.5);
    EXPECT_EQ(scale.count(), 1);
    // The transform is derived from the scale and needs its own signal, or the view would keep
    // drawing at the old size.
    EXPECT_EQ(transform.count(), 1);
    EXPECT_DOUBLE_EQ(AppSettings::Current().UiScale, 1.0);
    // UiScalePicked stays false, so a later automatic scale may still replace this one.
    EXPECT_FALSE(AppSettings::Current().UiScalePicked);
    EXPECT_FALSE(std::filesystem::exists(Home().ConfigFolder() / "uploader.json"));
}

TEST_F(MainViewModelTest, AUsersScaleIsSavedAndWinsOverLaterAutomaticOnes) {
    MainViewModel* const vm = &Vm();
    vm->SetUiScale(1.25);
    EXPECT_DOUBLE_EQ(AppSettings::Current().UiScale, 1.25);
    // This flag is what makes the ApplyAutoUiScale(2.0) below have no effect.
    EXPECT_TRUE(AppSettings::Current().UiScalePicked);
    EXPECT_DOUBLE_EQ(AppSettings::Load().UiScale, 1.25);
    vm->ApplyAutoUiScale(2.0);
    EXPECT_DOUBLE_EQ(vm->UiScale(), 1.25);
    // The matrix stores floats. 1.25 has an exact float value, so this strict comparison holds.
    EXPECT_DOUBLE_EQ(vm->UiScaleTransform()(0, 0), 1.25f);
}

TEST_F(MainViewModelTest, SettingTheSameScaleAnnouncesAndSavesNothingNaNIncluded) {
    MainViewModel* const vm = &Vm();
    QSignalSpy scale(vm, &MainViewModel::uiScaleChanged);
    vm->SetUiScale(1.0);
    EXPECT_EQ(scale.count(), 0);
    EXPECT_FALSE(std::filesystem::exists(Home().ConfigFolder() / "uploader.json"));
    // NaN is unequal to itself, so a plain comparison would see a change on every call. Going from
    // 1.0 to NaN announces once and NaN to NaN not at all, which leaves the count at 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    vm->ApplyAutoUiScale(nan);
    vm->ApplyAutoUiScale(nan);
    EXPECT_EQ(scale.count(), 1);
    EXPECT_TRUE(std::isnan(vm->UiScale()));
}

TEST_F(MainViewModelTest, UntickingShowOnStartupSavesOnlyWhenTheWelcomeIsDismissed) {
    MainViewModel* const vm = &Vm();
    vm->SetShowWelcomeOnStartup(false);
    // The tick is held in memory only, so what is loaded from disk still says true until the
    // welcome is dismissed.
    EXPECT_TRUE(AppSettings::Load().ShowWelcome);
    QSignalSpy visible(vm, &MainViewModel::welcomeVisibleChanged);
    vm->DismissWelcomeCommand()->execute();
    EXPECT_FALSE(vm->WelcomeVisible());
    EXPECT_EQ(visible.count(), 1);
    EXPECT_FALSE(AppSettings::Load().ShowWelcome);
}

TEST_F(MainViewModelTest, SwitchesAreSavedAtOnce) {
    MainViewModel* const vm = &Vm();
    QSignalSpy subfolders(vm, &MainViewModel::scanSubfoldersChanged);
    vm->SetScanSubfolders(false);
    // The repeated value is no change, which is why the spy sees 1 signal for two calls.
    vm->SetScanSubfolders(false);
    vm->SetMeasureStars(false);
    EXPECT_EQ(subfolders.count(), 1);
    // Loaded afresh from disk, so both switches must have been written by their setters without
    // any further save.
    const AppSettings saved = AppSettings::Load();
    EXPECT_FALSE(saved.ScanSubfolders);
    EXPECT_FALSE(saved.MeasureStars);
}

TEST_F(MainViewModelTest, IsRunningAnnouncesCanChangeKeepScansAndReevaluatesBothCommandsOnceEach) {
    MainViewModel* const vm = &Vm();
    QSignalSpy running(vm, &MainViewModel::isRunningChanged);
    QSignalSpy keep(vm, &MainViewModel::canChangeKeepScansChanged);
    QSignalSpy clear(vm->ClearScanCommand(), &Command::canExecuteChanged);
    QSignalSpy stored(vm->DeleteStoredScansCommand(), &Command::canExecuteChanged);
    QStringList order;
    QObject::connect(vm, &ObservableObject::propertyChanged, [&](const QString& name) { order << name; });

    // A scan that stops with a message turns IsRunning on and off again.
    vm->SetFolderPath(Folder());
    RunTask(vm->ScanAsync());

    // Once for switching on and once for switching off. A higher count for the commands would mean
    // they are re-evaluated more than once per change.
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(keep.count(), 2);
    EXPECT_EQ(clear.count(), 2);
    EXPECT_EQ(stored.count(), 2);
    // Both indices are first occurrences. A name that never came gives -1, and since the right
    // side is then at least 0, the check also fails if CanChangeKeepScans was not announced.
    EXPECT_GE(order.indexOf("CanChangeKeepScans"), order.indexOf("IsRunning") + 1);
}

TEST_F(MainViewModelTest, EachCommandIsMadeOnceAndNoneCrashesWhenRun) {
    MainViewModel* const vm = &Vm();
    // The view keeps the pointer it gets, so asking again must return the same command and not a
    // new one with its own state.
    EXPECT_EQ(vm->ScanCommand(), vm->ScanCommand());
    EXPECT_EQ(vm->CancelCommand(), vm->CancelCommand());
    // The order matters at the end: NeverAskSessionFilesCommand runs last, so its message is the
    // one left in the status line.
    const std::vector<Command*> commands = {
        vm->CancelCommand(),          vm->ShowFramesCommand(),       vm->IncludeAnywayCommand(),
        vm->LeaveOutCommand(),        vm->ApplyLocationCommand(),    vm->ApplyEquipmentCommand(),
        vm->CloseSettingsCommand(),   vm->DeleteStoredScansCommand(), vm->CloseCrashCommand(),
        vm->ConfirmCommand(),         vm->CancelConfirmCommand(),    vm->ToggleGuideCommand(),
        vm->CloseGuideCommand(),      vm->CollapseGuideCommand(),    vm->PreviewUploadCommand(),
        vm->ClosePreviewCommand(),    vm->DismissNewFoldersCommand(), vm->DismissSessionFilesCommand(),
        vm->NeverAskSessionFilesCommand(),
    };
    for (Command* command : commands)
        command->execute();
    // A body that throws does not stop the loop; it would show up only as a crash report, so 0
    // means that none threw.
    EXPECT_EQ(CrashReportCount(), 0);
    // The last command run says how to ask again.
    EXPECT_EQ(vm->StatusText(), QStringLiteral("Not asking about NINA session files again - Settings turns it back on."));
}

TEST_F(MainViewModelTest, AnAsyncCommandIsUnavailableWhileItRuns) {
    MainViewModel* const vm = &Vm();
    // Keeps the listing from finishing by itself, so the command is certain to be still running at
    // the second press.
    m_fake.ListingBlocksUntilCancelled = true;
    vm->SetFolderPath(Folder());
    AsyncCommand* scan = vm->ScanCommand();
    QSignalSpy can(scan, &Command::canExecuteChanged);
    scan->execute();
    EXPECT_FALSE(scan->CanExecute());
    EXPECT_TRUE(vm->IsRunning());
    scan->execute(); // ignored while running
    vm->CancelCommand()->execute();
    EXPECT_TRUE(QTest::qWaitFor([&] { return scan->CanExecute(); }, GenerousWaitMs));
    // One change when the command becomes unavailable and one when it is available again; the
    // ignored press adds none.
    EXPECT_EQ(can.count(), 2);
    EXPECT_EQ(vm->StatusText(), QStringLiteral("Cancelled while looking for frames - nothing was scanned."));
    // The second press was ignored: at most the one abandoned listing ever ran.
    QThreadPool::globalInstance()->waitForDone();
    // May be 0, because the cancel can arrive before a pool thread has begun the listing. Waiting
    // for the pool first makes sure a late start is counted too.
    EXPECT_LE(m_fake.Listed.load(), 1);
}

TEST_F(MainViewModelTest, AFailureInsideACommandBodyIsReportedAndTheProgramGoesOn) {
    // Made directly with an empty can-execute rule and no parent, so the outcome depends on the
    // command class and not on the view model.
    RelayCommand failing([] { throw std::logic_error("broken body"); }, {}, nullptr);
    failing.execute();
    EXPECT_EQ(CrashReportCount(), 1);
    EXPECT_EQ(FatalCount, 0);
}

TEST_F(MainViewModelTest, SixteenFailuresInARowEndTheProgram) {
    RelayCommand failing([] { throw std::logic_error("broken body"); }, {}, nullptr);
    for (int i = 0; i < 16; ++i)
        failing.execute();
    // The fixture counts the fatal end instead of letting the process stop. One failure leaves the
    // count at 0, as the test above shows, while 16 in a row raise it to exactly 1.
    EXPECT_EQ(FatalCount, 1);
}

} // namespace
} // namespace vantorel::testing
