/*
 * Runs the settings page, the crash notice and the confirmation overlay of a real view model
 * against a real cache database in the fixture's home folder. A test that needs other settings, an
 * existing database or a pending report prepares it before Make(), because the view model takes
 * these in as it starts. Make() hands over ownership, so a test can also end the view model at a
 * chosen moment. Deleting scans and measuring their size finish after the call that starts them,
 * so those results are awaited before they are read.
 */
#include "viewmodels/MainViewModel.h"

#include "common/QtText.h"
#include "state/CrashReports.h"
#include "state/ScanCache.h"
#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/MainViewModelFixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <fstream>
#include <thread>

namespace vantorel::testing {
namespace {

class MainViewModelSettingsTest : public MainViewModelFixture {
protected:
    // Has to name the same file that the cache opens by default: tests fill it through ScanCache
    // and check it through this path.
    std::filesystem::path Database() const { return Home().DataFolder() / "scans.db"; }

    // Real frame files stored in a real cache at the default path.
    void StoreFrames(vantorel::ScanCache& cache, int count) {
        const auto folder = Home().Root() / "frames";
        std::filesystem::create_directories(folder);
        // Each index gives a new path, so the number of rows equals count: 40 runs from
        // light_0.fits to light_39.fits.
        for (int i = 0; i < count; ++i) {
            const auto path = folder / ("light_" + std::to_string(i) + ".fits");
            // The temporary stream closes at the end of this statement, so the file is complete on
            // disk before its result is put in the cache.
            std::ofstream(path) << "frame " << i;
            cache.Put(FakeScan::Light(path.string()));
        }
        // Flushed before returning, since callers go on to read the row count, close the cache or
        // delete its contents.
        cache.Flush();
    }
    // Opens the database separately from any view model. A result of -1 means it could not be
    // opened, which keeps that case apart from an empty database with 0 rows.
    std::int64_t StoredRows() {
        auto cache = vantorel::ScanCache::TryOpen();
        return cache ? cache->Stats().first : -1;
    }
    // Gives the database file an exact size without writing that many bytes. The order matters:
    // the stream creates no file while the folder is absent, and resize_file throws when there is
    // no file to resize.
    void SparseDatabase(std::uintmax_t bytes) {
        std::filesystem::create_directories(Home().DataFolder());
        std::ofstream(Database()).close();
        std::filesystem::resize_file(Database(), bytes);
    }
};

TEST_F(MainViewModelSettingsTest, OpeningTheSettingsShowsTheStoredFramesAndTheirSize) {
    auto vm = Make();
    // Asserted rather than expected, because the next line dereferences the pointer.
    ASSERT_NE(vm->ScanCache(), nullptr);
    StoreFrames(*vm->ScanCache(), 40);
    QSignalSpy visible(vm.get(), &MainViewModel::isSettingsVisibleChanged);
    RunTask(vm->OpenSettingsAsync());
    EXPECT_TRUE(vm->IsSettingsVisible());
    EXPECT_EQ(visible.count(), 1);
    EXPECT_EQ(vm->StoredScansSummary(), QStringLiteral("40 frames · under 1 MB on disk."));
    EXPECT_TRUE(vm->DeleteStoredScansCommand()->CanExecute());
    vm->CloseSettingsCommand()->execute();
    EXPECT_FALSE(vm->IsSettingsVisible());
}

// Name becomes the end of the generated test name, so it must be unique and made of letters and
// digits. Summary is the full expected text in UTF-8.
struct SizeCase {
    const char* Name;
    std::uintmax_t Bytes;
    const char* Summary;
};
// Takes WithParamInterface rather than TestWithParam because the fixture already brings the test
// base class, and a second copy of it would make the calls ambiguous.
class StoredSizeTest : public MainViewModelSettingsTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StoredSizeTest, AnUnusedDatabaseIsMeasuredOnDiskWithoutOpeningIt) {
    // Switched off before Make(), so the view model starts without a cache and the size can come
    // only from the file itself.
    AppSettings::Current().KeepScans = false;
    SparseDatabase(GetParam().Bytes);
    auto vm = Make();
    RunTask(vm->OpenSettingsAsync());
    EXPECT_EQ(vm->StoredScansSummary(), QString::fromUtf8(GetParam().Summary));
    EXPECT_EQ(vm->ScanCache(), nullptr);
    EXPECT_EQ(std::filesystem::file_size(Database()), GetParam().Bytes); // not opened, not changed
}

// A megabyte is 1,048,576 bytes here. One byte less would round to 1, yet reads "under 1 MB", so
// the limit is checked before rounding. 101,082,726 bytes are about 96.4 and show as 96, 1,572,864
// are exactly 1.5 and show as 2, and 1,294,336,000 are 1,234.375 and show as 1,234 with a
// separator.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StoredSizeTest,
    ::testing::Values(SizeCase{"Empty", 0, "Nothing stored."},
                      SizeCase{"UnderOneMegabyte", 1048575, "under 1 MB on disk, not used while this is off."},
                      SizeCase{"NinetySixPointFour", 101082726, "96 MB on disk, not used while this is off."},
                      SizeCase{"HalfRoundsUp", 1572864, "2 MB on disk, not used while this is off."},
                      SizeCase{"ThousandsSeparated", 1294336000, "1,234 MB on disk, not used while this is off."}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.Name); });

TEST_F(MainViewModelSettingsTest, WithoutADatabaseNothingIsStoredAndDeletingIsUnavailable) {
    AppSettings::Current().KeepScans = false;
    auto vm = Make();
    RunTask(vm->OpenSettingsAsync());
    EXPECT_EQ(vm->StoredScansSummary(), QStringLiteral("Nothing stored."));
    EXPECT_FALSE(vm->DeleteStoredScansCommand()->CanExecute());
    // Opening the settings must not create the database as a side effect of measuring it.
    EXPECT_FALSE(std::filesystem::exists(Database()));
}

TEST_F(MainViewModelSettingsTest, TurningScansOffClosesTheCacheKeepsTheFileAndSavesTheSetting) {
    auto vm = Make();
    StoreFrames(*vm->ScanCache(), 3);
    QSignalSpy summary(vm.get(), &MainViewModel::storedScansSummaryChanged);
    vm->SetKeepScans(false);
    // The cache is gone as soon as the setter returns; just the summary arrives later, which is
    // why it is awaited below.
    EXPECT_EQ(vm->ScanCache(), nullptr);
    // Load() reads the saved file, so this proves the setting reached the disk and not just the
    // settings in memory.
    EXPECT_FALSE(AppSettings::Load().KeepScans);
    ASSERT_TRUE(QTest::qWaitFor([&] { return summary.count() == 1; }, GenerousWaitMs));
    EXPECT_TRUE(vm->StoredScansSummary().endsWith(QStringLiteral(" on disk, not used while this is off.")));
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_TRUE(vm->DeleteStoredScansCommand()->CanExecute());

    vm->SetKeepScans(true);
    ASSERT_NE(vm->ScanCache(), nullptr);
    // The spy is never cleared, so 2 means one change for switching off and one for switching on.
    // The three frames counted next come from the file that stayed in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return summary.count() == 2; }, GenerousWaitMs));
    EXPECT_EQ(vm->StoredScansSummary(), QStringLiteral("3 frames · under 1 MB on disk."));
}

TEST_F(MainViewModelSettingsTest, DeletingWhileOffOpensClearsAndClosesTheDatabase) {
    {
        // The inner block closes this cache before the view model exists, leaving only the file
        // behind.
        auto cache = vantorel::ScanCache::TryOpen();
        ASSERT_NE(cache, nullptr);
        StoreFrames(*cache, 5);
    }
    AppSettings::Current().KeepScans = false;
    auto vm = Make();
    // The command only asks. Nothing is deleted until ConfirmCommand runs the stored action.
    vm->DeleteStoredScansCommand()->execute();
    EXPECT_TRUE(vm->IsConfirmVisible());
    EXPECT_EQ(vm->ConfirmTitle(), QStringLiteral("Delete the stored scans?"));
    EXPECT_EQ(vm->ConfirmMessage(), QStringLiteral("Every frame will be read from disk again on its next scan. The "
                                                   "frames themselves are not touched."));
    EXPECT_EQ(vm->ConfirmActionText(), QStringLiteral("Delete"));
    EXPECT_TRUE(vm->IsConfirmDestructive());
    vm->ConfirmCommand()->execute();
    EXPECT_FALSE(vm->IsConfirmVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->StatusText() == QStringLiteral("Deleted the stored scans."); },
                                GenerousWaitMs));
    EXPECT_FALSE(vm->IsError());
    // With scans off, the database is opened just for the clearing, so the view model must still
    // hold no cache afterwards.
    EXPECT_EQ(vm->ScanCache(), nullptr);
    // Waits for the size measurement that follows the deletion, so it is over before StoredRows()
    // opens the same file. The 0 there means an empty database that still opens; a failed opening
    // would give -1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->StoredScansSummary().isEmpty(); }, GenerousWaitMs));
    EXPECT_EQ(StoredRows(), 0);
}

TEST_F(MainViewModelSettingsTest, CancellingTheDeletionLeavesTheDatabaseAndTheStatusAlone) {
    auto vm = Make();
    StoreFrames(*vm->ScanCache(), 4);
    const QString status = vm->StatusText();
    vm->DeleteStoredScansCommand()->execute();
    vm->CancelConfirmCommand()->execute();
    EXPECT_FALSE(vm->IsConfirmVisible());
    vm->ConfirmCommand()->execute(); // nothing pending any more
    // Something that must not happen cannot be awaited by a condition, so a deletion started by
    // mistake gets 100 ms to show itself.
    QTest::qWait(100);
    EXPECT_EQ(vm->StatusText(), status);
    EXPECT_EQ(vm->ScanCache()->Stats().first, 4);
}

TEST_F(MainViewModelSettingsTest, DeletingWithTheCacheOpenKeepsItOpenAndEmptiesIt) {
    auto vm = Make();
    StoreFrames(*vm->ScanCache(), 6);
    vm->DeleteStoredScans();
    vm->Confirm();
    // The summary is the last result to arrive, so the status can be checked right after it
    // without another wait.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return vm->StoredScansSummary() == QStringLiteral("Nothing stored."); }, GenerousWaitMs));
    EXPECT_EQ(vm->StatusText(), QStringLiteral("Deleted the stored scans."));
    ASSERT_NE(vm->ScanCache(), nullptr);
    EXPECT_EQ(vm->ScanCache()->Stats().first, 0);
}

// A worker of a cancelled scan still holds its frame: turning scans off waits for it before the cache closes.
TEST_F(MainViewModelSettingsTest, TurningScansOffAfterACancelWaitsForTheWorkerStillMeasuring) {
    for (int i = 0; i < 3; ++i)
        m_fake.Files.push_back(Frame("f" + std::to_string(i) + ".fits"));
    // With one worker and the first file blocked, exactly one frame is being measured when the
    // scan is cancelled.
    m_fake.Blocked.insert(m_fake.Files[0]);
    m_fake.Workers = 1;
    // Declared before the gate guard, so destruction in reverse order opens the gate first and
    // then ends the view model. The other way round, an early exit could wait forever for the held
    // worker.
    auto vm = Make();
    // However the test ends, the held worker goes free before the view model waits for it.
    const auto openGate = qScopeGuard([this] { m_fake.OpenGate(); });
    vm->SetFolderPath(Folder());
    vm->ScanCommand()->execute();
    // Cancelling before the worker has reached the blocked frame could leave no live worker, and
    // the wait under test would never happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.BlockedCount() >= 1; }, GenerousWaitMs));
    vm->Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->IsRunning(); }, GenerousWaitMs));
    // This shared pointer keeps the run readable after the view model has dropped it, which the
    // checks at the end rely on.
    const std::shared_ptr<ScanRun> run = vm->CurrentRun();
    ASSERT_EQ(run->LiveWorkers(), 1);

    // The gate must be opened from another thread, because SetKeepScans blocks this one until the
    // worker is done. The 150 ms let that wait begin first. No assertion may return between here
    // and join(), since destroying a joinable thread terminates the program.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        m_fake.OpenGate();
    });
    vm->SetKeepScans(false);
    release.join();
    EXPECT_EQ(run->LiveWorkers(), 0);
    EXPECT_EQ(vm->LiveRunCount(), 0u);
    EXPECT_EQ(vm->ScanCache(), nullptr);
}

// ---- Crash reports ----

std::string WriteReport(const char* what) {
    // Writing alone shows nothing at the next start; the path must also go to MarkPending. value()
    // throws if no report was written, so a test does not go on with an empty path.
    return CrashReports::Write(std::make_exception_ptr(std::runtime_error(what)), CrashReports::KeptRunning).value();
}

TEST_F(MainViewModelSettingsTest, APendingReportIsShownOnceOverTwoStarts) {
    const std::string report = WriteReport("fatal");
    CrashReports::MarkPending(report);
    {
        auto vm = Make();
        EXPECT_TRUE(vm->CrashVisible());
        EXPECT_EQ(vm->CrashTitle(), QStringLiteral("The app closed unexpectedly last time"));
        EXPECT_EQ(vm->CrashMessage(), QStringLiteral("It hit an error it could not recover from. Your frames were not "
                                                     "touched. A report was saved; sending it helps get this fixed."));
        EXPECT_EQ(vm->CrashReportPath(), ToQString(report));
        // Closing hides the notice but keeps the report file, so it can still be sent later.
        vm->CloseCrashCommand()->execute();
        EXPECT_FALSE(vm->CrashVisible());
        EXPECT_TRUE(std::filesystem::exists(report));
    }
    auto second = Make();
    EXPECT_FALSE(second->CrashVisible());
}

TEST_F(MainViewModelSettingsTest, ASurvivedErrorShowsItsReportAndASecondReplacesTheFirst) {
    auto vm = Make();
    QSignalSpy visible(vm.get(), &MainViewModel::crashVisibleChanged);
    UiFailures::Report(std::make_exception_ptr(std::logic_error("first kind")));
    ASSERT_TRUE(vm->CrashVisible());
    EXPECT_EQ(vm->CrashTitle(), QStringLiteral("Something went wrong"));
    const QString first = vm->CrashReportPath();
    EXPECT_TRUE(vm->CrashReportText().contains(QStringLiteral("first kind")));
    // Arrives while the first notice is still open. Path and text are replaced in place, so
    // visibility changes once in total, not twice.
    UiFailures::Report(std::make_exception_ptr(std::out_of_range("second kind")));
    EXPECT_NE(vm->CrashReportPath(), first);
    EXPECT_TRUE(vm->CrashReportText().contains(QStringLiteral("second kind")));
    EXPECT_EQ(visible.count(), 1);
}

TEST_F(MainViewModelSettingsTest, AViewModelGoneNoLongerListensForReports) {
    // Destroys the view model at once. The report below must then be written without reaching it,
    // hence a count of 1 and no crash.
    Make().reset();
    UiFailures::Report(std::make_exception_ptr(std::logic_error("after the end")));
    EXPECT_EQ(CrashReportCount(), 1);
}

TEST_F(MainViewModelSettingsTest, ADeletedReportCopiesItsPath) {
    const std::string report = WriteReport("gone");
    CrashReports::MarkPending(report);
    auto vm = Make();
    // Removed after the start, which shows that the text is read when asked for; with the file
    // gone, the path stands in for it.
    std::filesystem::remove(report);
    EXPECT_EQ(vm->CrashReportText(), ToQString(report));
}

TEST_F(MainViewModelSettingsTest, OpeningTheCrashFolderHandsItsPathToTheSystemAndReportsARefusal) {
    auto vm = Make();
    QString opened;
    // OpenFolder is a replaceable function, so no real file manager opens. Its return value
    // decides between success and the error status.
    vm->OpenFolder = [&](const QString& folder) {
        opened = folder;
        return true;
    };
    vm->OpenCrashFolderCommand()->execute();
    EXPECT_EQ(opened, ToQString(CrashReports::Folder()));
    EXPECT_FALSE(vm->IsError());
    vm->OpenFolder = [](const QString&) { return false; };
    vm->OpenCrashFolder();
    EXPECT_EQ(vm->StatusText(), QStringLiteral("Could not open ") + ToQString(CrashReports::Folder()) +
                                    QStringLiteral(": the system could not open the folder"));
    EXPECT_TRUE(vm->IsError());
}

// ---- Confirmation ----

TEST_F(MainViewModelSettingsTest, ANewerRequestDropsTheOlderActionUnrun) {
    auto vm = Make();
    int first = 0;
    int second = 0;
    vm->RequestConfirm(QStringLiteral("One?"), QStringLiteral("m1"), [&] { ++first; }, QStringLiteral("Delete"), true);
    vm->RequestConfirm(QStringLiteral("Two?"), QStringLiteral("m2"), [&] { ++second; }, QStringLiteral("Create"),
                       false);
    EXPECT_EQ(vm->ConfirmTitle(), QStringLiteral("Two?"));
    EXPECT_EQ(vm->ConfirmActionText(), QStringLiteral("Create"));
    EXPECT_FALSE(vm->IsConfirmDestructive());
    vm->Confirm();
    // The first Confirm() used up the pending action, so this one finds nothing to run and second
    // stays at 1.
    vm->Confirm();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(MainViewModelSettingsTest, TheActionRunsWithTheOverlayHidden) {
    auto vm = Make();
    // Starts as true so that the test also fails if the action never runs.
    bool visibleDuringAction = true;
    vm->RequestConfirm(QStringLiteral("Sure?"), QString(), [&] { visibleDuringAction = vm->IsConfirmVisible(); },
                       QStringLiteral("Create"), false);
    EXPECT_TRUE(vm->IsConfirmVisible());
    vm->ConfirmCommand()->execute();
    EXPECT_FALSE(visibleDuringAction);
}

} // namespace
} // namespace vantorel::testing
