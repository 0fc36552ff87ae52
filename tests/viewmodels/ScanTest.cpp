/*
 * Runs whole scans through the view model with a fake lister, measurer and clock, and checks the
 * messages, rows, counters and commands that result. Scan runs to the end and returns the status
 * line. Tests that look at a scan midway start it by command, hold one frame at a gate with a
 * single worker, and wait for a known state before they check. Results pass through a pending
 * queue, from which DrainPending makes rows and drops those of an older generation. A cancelled
 * scan can end while its worker still holds a frame, so the last tests cover what that worker may
 * still do.
 */
#include "viewmodels/MainViewModel.h"

#include "common/Errors.h"
#include "sessions/FrameRow.h"
#include "state/ScanCache.h"
#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/MainViewModelFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <future>
#include <thread>

namespace vantorel::testing {
namespace {

class ScanTest : public MainViewModelFixture {
protected:
    void Built(MainViewModel& vm) override {
        CheckModels({vm.Rows(), vm.Sessions()});
        // The folder is set for each view model as it is built, so most tests just have to fill
        // m_fake.Files.
        vm.SetFolderPath(Folder());
    }

    // `count` light frames named light0000.fits and on.
    std::vector<std::string> Lights(int count, const std::string& prefix = "light") {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char name[64];
            // Padding to four digits makes the order by name the same as the order by number, so
            // an index into the list also tells the frame's place in the sorted table.
            std::snprintf(name, sizeof name, "%s%04d.fits", prefix.c_str(), i);
            paths.push_back(Frame(name));
        }
        return paths;
    }

    // Returns the status line as it stands after the scan has ended. Progress texts shown on the
    // way are not seen here.
    QString Scan() {
        RunTask(Vm().ScanAsync());
        return Vm().StatusText();
    }
};

// ---- Messages before measuring ----

struct StopCase {
    const char* Name;
    const char* FolderText; // "{night}" stands for the test's folder, "{missing}" for one that does not exist
    bool IsError;
    const char* Expected;
};

class ScanStopTest : public ScanTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ScanStopTest, StopsWithItsMessage) {
    const StopCase& c = GetParam();
    QString text = QString::fromUtf8(c.FolderText);
    // The real paths are known only at run time, so the table uses placeholders that are filled in
    // for both the input and the expected text.
    text.replace("{night}", Folder());
    text.replace("{missing}", QString::fromStdString((Home().Root() / "gone").string()));
    Vm().SetFolderPath(text);
    QString expected = QString::fromUtf8(c.Expected);
    expected.replace("{missing}", QString::fromStdString((Home().Root() / "gone").string()));
    EXPECT_EQ(Scan(), expected);
    EXPECT_EQ(Vm().IsError(), c.IsError);
    EXPECT_FALSE(Vm().IsRunning());
    // Each of these cases stops before a frame reaches the measurer.
    EXPECT_EQ(m_fake.Measured.load(), 0);
}

// A text of blanks and separators counts as no folder. One missing folder stops the scan even if
// the other one exists. The last case separates its folders by a line break instead of a
// semicolon, and having two paths gives the plural message.
INSTANTIATE_TEST_SUITE_P(
    Messages, ScanStopTest,
    ::testing::Values(StopCase{"NoFolder", "  ;  ", true, "Choose a folder first."},
                      StopCase{"OneMissing", "{night};{missing}", true, "Folder not found: {missing}"},
                      StopCase{"NoFramesInOne", "{night}", true, "No FITS or XISF frames in that folder."},
                      StopCase{"NoFramesInTwo", "{night}\n{night}/../night/.", true,
                               "No FITS or XISF frames in those folders."}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.Name); });

TEST_F(ScanTest, ListingErrorsOfAFolderAreReportedInTheStatusLine) {
    // An IOException is an expected kind of failure: it goes to the status line and leaves no
    // crash report. The logic_error in the next test leaves one.
    m_fake.ListingThrows = [] { throw IOException("Access to the path '/x' is denied."); };
    EXPECT_EQ(Scan(), QStringLiteral("Could not list the folder: Access to the path '/x' is denied."));
    EXPECT_TRUE(Vm().IsError());
    EXPECT_FALSE(Vm().IsRunning());
    EXPECT_EQ(CrashReportCount(), 0);
}

TEST_F(ScanTest, AnUnexpectedErrorResetsTheRunningFlagsAndIsReportedAsAUiFailure) {
    m_fake.ListingThrows = [] { throw std::logic_error("lister broke"); };
    Vm().SetStatus(QStringLiteral("before"), false);
    QSignalSpy running(&Vm(), &MainViewModel::isRunningChanged);
    Scan();
    EXPECT_FALSE(Vm().IsRunning());
    EXPECT_FALSE(Vm().IsCancelling());
    // One change when the scan starts and one when the error resets the flag.
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(CrashReportCount(), 1);
    // The scan command is available again.
    EXPECT_TRUE(Vm().ScanCommand()->CanExecute());
}

TEST_F(ScanTest, ProcessingProductsAreDroppedAndCounted) {
    m_fake.Files = Lights(2);
    m_fake.Files.push_back(Frame("master_dark.fits"));
    m_fake.Files.push_back(Frame("stacked_M31.fits"));
    EXPECT_EQ(Scan(), QStringLiteral("Measured 2 light frames · 2 stacked or processed files skipped."));
    // Just the two light frames were measured, so the other two files were sorted out beforehand.
    EXPECT_EQ(m_fake.Measured.load(), 2);
}

// ---- Measuring, rows and the summary ----

TEST_F(ScanTest, TheSummaryExampleComesOutVerbatim) {
    // The darks were met in an earlier scan of their own folder, which left no row.
    std::vector<std::string> darks;
    for (int i = 0; i < 3; ++i) {
        darks.push_back(Frame("dark" + std::to_string(i) + ".fits"));
        // Sets what the fake measurer returns for this path. A path without such an entry comes
        // back as a light frame.
        m_fake.Results[darks.back()] = FakeScan::Dark(darks.back());
    }
    m_fake.Files = darks;
    EXPECT_EQ(Scan(), QStringLiteral("Measured 0 light frames · 3 calibration frames (darks, flats, bias) skipped."));

    m_fake.Files = Lights(120);
    // 100 of the 120 frames are marked as cached, which gives the "20 new, 100 known" of the
    // summary.
    for (int i = 0; i < 100; ++i)
        m_fake.Cached.insert(m_fake.Files[i]);
    // The darks are listed again, now known from the scan above. They count as skipped and do not
    // change the numbers of new and known light frames.
    m_fake.Files.insert(m_fake.Files.end(), darks.begin(), darks.end());
    EXPECT_EQ(Scan(), QStringLiteral("Measured 120 light frames · 20 new, 100 known from earlier scans · 3 "
                                     "calibration frames (darks, flats, bias) skipped."));
    EXPECT_EQ(Vm().Rows()->Count(), 120);
    EXPECT_EQ(Vm().CalibrationPaths().size(), 3u);
    EXPECT_EQ(Vm().FrameSummary(), QStringLiteral("120 light frames"));
    EXPECT_DOUBLE_EQ(Vm().Progress(), 100.0);
    EXPECT_TRUE(Vm().ClearScanCommand()->CanExecute());
    ASSERT_EQ(Vm().Sessions()->Count(), 1);
    // 120 frames add up to 10 hours, or 600 minutes, so each fake light frame stands for 5 minutes
    // of exposure.
    EXPECT_EQ(Vm().Sessions()->data(Vm().Sessions()->index(0), SessionRowListModel::IntegrationTextRole).toString(),
              QStringLiteral("10 h 00 min"));
}

TEST_F(ScanTest, RowsAreSortedByPathAndSharedWithTheModel) {
    // Listed out of order on purpose, so that the order checked below must come from sorting.
    m_fake.Files = {Frame("b.fits"), Frame("a.fits"), Frame("c.fits")};
    Scan();
    ASSERT_EQ(Vm().AllRows().size(), 3u);
    EXPECT_EQ(Vm().AllRows()[0]->Name(), QStringLiteral("a.fits"));
    EXPECT_EQ(Vm().AllRows()[2]->Name(), QStringLiteral("c.fits"));
    // Compares pointers, so it holds only if the model and the view model share the same row
    // objects. Equal copies would fail.
    EXPECT_EQ(Vm().Rows()->Items(), Vm().AllRows());
    EXPECT_EQ(Vm().Rows()->data(Vm().Rows()->index(1), FrameRowListModel::NameRole).toString(),
              QStringLiteral("b.fits"));
}

TEST_F(ScanTest, ScanningTheSameFolderTwiceReadsNothingTheSecondTime) {
    m_fake.Files = Lights(6);
    Scan();
    const int measured = m_fake.Measured.load();
    EXPECT_EQ(Scan(), QStringLiteral("Already scanned - all 6 frames are in the table. Clear to scan afresh."));
    EXPECT_EQ(m_fake.Measured.load(), measured);
    // The table still holds six rows, but the listing now gives one frame. The message counts the
    // listed frames, so it changes to the singular.
    m_fake.Files = Lights(1);
    EXPECT_EQ(Scan(), QStringLiteral("Already scanned - all 1 frame is in the table. Clear to scan afresh."));
}

TEST_F(ScanTest, KnownCalibrationFramesAreNeverReadAgain) {
    const std::string dark = Frame("dark.fits");
    m_fake.Files = {dark};
    m_fake.Results[dark] = FakeScan::Dark(dark);
    EXPECT_EQ(Scan(), QStringLiteral("Measured 0 light frames · 1 calibration frame (darks, flats, bias) skipped."));
    EXPECT_EQ(Vm().Rows()->Count(), 0);
    // The dark left no row in the table, yet the second scan knows it from the first. With nothing
    // left to measure, the message differs and the measured count stays at 1.
    EXPECT_EQ(Scan(), QStringLiteral("Only calibration frames (darks, flats, bias) there - nothing to upload."));
    EXPECT_EQ(m_fake.Measured.load(), 1);
}

TEST_F(ScanTest, HeadersOnlyWhenStarsAreNotMeasured) {
    Vm().SetMeasureStars(false);
    m_fake.Files = Lights(1);
    EXPECT_EQ(Scan(), QStringLiteral("Read the headers of 1 light frame."));
}

TEST_F(ScanTest, AnErrorRowIsReplacedByTheFramesNewResult) {
    const std::string broken = Frame("broken.fits");
    m_fake.Files = {broken, Frame("good.fits")};
    // A failed frame still gets a row, which holds the error. The summary counts it apart from the
    // light frames.
    m_fake.Results[broken] = FrameResult::Failed(broken, "InvalidDataException: truncated");
    EXPECT_EQ(Scan(), QStringLiteral("Measured 1 light frame · 1 could not be read."));
    EXPECT_EQ(Vm().FrameSummary(), QStringLiteral("1 light frame · 1 unreadable"));
    // Holding the old row keeps its memory in use, so a new row cannot get the same address and
    // the pointer comparison below is reliable.
    const std::shared_ptr<FrameRow> old = Vm().AllRows()[0];
    ASSERT_TRUE(old->Result().Error);

    // With its entry gone, the fake returns a normal light frame for this path, as if the file had
    // been repaired.
    m_fake.Results.erase(broken);
    QSignalSpy rows(&Vm(), &MainViewModel::rowsChanged);
    // good.fits is already in the table and is not read again, so one frame is added and the total
    // is two.
    EXPECT_EQ(Scan(), QStringLiteral("Added 1 frame - 2 light frames in all."));
    ASSERT_EQ(Vm().AllRows().size(), 2u);
    // A new row object takes the place of the old one. The old row is not updated, so a pointer
    // kept to it goes on showing the error.
    EXPECT_NE(Vm().AllRows()[0], old);
    EXPECT_FALSE(Vm().AllRows()[0]->Result().Error);
    EXPECT_GE(rows.count(), 1);
}

TEST_F(ScanTest, ResultsOfAnOlderGenerationAreDropped) {
    m_fake.Files = Lights(1);
    Scan();
    // Pushed by hand, as a late worker of an earlier scan would do. The next item has the current
    // generation, so the two differ in whether the drain may keep them.
    Vm().PendingResults().Push(PendingResult{FakeScan::Light(Frame("late.fits")), Vm().ScanGeneration() - 1});
    Vm().PendingResults().Push(PendingResult{FakeScan::Light(Frame("now.fits")), Vm().ScanGeneration()});
    Vm().DrainPending(true);
    ASSERT_EQ(Vm().AllRows().size(), 2u);
    EXPECT_EQ(Vm().AllRows()[1]->Name(), QStringLiteral("now.fits"));
}

TEST_F(ScanTest, ADrainAddsAtMost400RowsAsOneInsert) {
    m_fake.Files = Lights(1);
    Scan();
    for (int i = 0; i < 1000; ++i)
        Vm().PendingResults().Push(
            PendingResult{FakeScan::Light(Frame("more" + std::to_string(i) + ".fits")), Vm().ScanGeneration()});
    QSignalSpy inserted(Vm().Rows(), &QAbstractItemModel::rowsInserted);
    // With false a drain takes one batch of at most 400 results and leaves the rest in the queue.
    Vm().DrainPending(false);
    ASSERT_EQ(inserted.count(), 1);
    // The signal carries the parent, the first row and the last row. The last row is included,
    // hence the 1 added to the difference.
    EXPECT_EQ(inserted[0][2].toInt() - inserted[0][1].toInt() + 1, 400);
    // With true the limit does not apply: the remaining 600 results arrive in one further insert,
    // which makes 1 + 1000 rows with the frame scanned first.
    Vm().DrainPending(true);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(Vm().AllRows().size(), 1001u);
}

TEST_F(ScanTest, ClearScanReevaluatesTheCommandBeforeRowsNotifies) {
    m_fake.Files = Lights(2);
    Scan();
    // Both handlers write to the same list as the signals are sent, so positions in it show which
    // came first.
    QStringList order;
    QObject::connect(Vm().ClearScanCommand(), &Command::canExecuteChanged, [&] { order << "canExecute"; });
    QObject::connect(&Vm(), &MainViewModel::rowsChanged, [&] { order << "rows"; });
    QSignalSpy sessions(&Vm(), &MainViewModel::sessionsChanged);
    Vm().ClearScanCommand()->execute();
    ASSERT_GE(order.size(), 2);
    // The command has to be up to date before the rows signal goes out, or a listener that reads
    // it then would still find clearing allowed.
    EXPECT_EQ(order.indexOf("canExecute"), 0);
    EXPECT_LT(order.indexOf("canExecute"), order.indexOf("rows"));
    EXPECT_EQ(sessions.count(), 1);
    EXPECT_EQ(Vm().Rows()->Count(), 0);
    EXPECT_EQ(Vm().Sessions()->Count(), 0);
    EXPECT_FALSE(Vm().ClearScanCommand()->CanExecute());
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Cleared. Choose a folder and press Scan."));
    EXPECT_EQ(Vm().FrameSummary(), QString());
    // The table is empty, so the same frames are measured again.
    const int measured = m_fake.Measured.load();
    Scan();
    EXPECT_EQ(m_fake.Measured.load(), measured + 2);
}

TEST_F(ScanTest, ProgressTextCountsKnownFramesAndTheTimeLeft) {
    m_fake.Files = Lights(40);
    for (int i = 0; i < 20; ++i)
        m_fake.Cached.insert(m_fake.Files[i]);
    // The last frame is held at the gate, so the count stops at 39 of 40 while the scan is still
    // running.
    m_fake.Blocked.insert(m_fake.Files[39]);
    m_fake.Workers = 1;
    Vm().ScanCommand()->execute();
    // CurrentRun can still be null while the scan is getting started, so it is checked before its
    // counter is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Vm().CurrentRun() && Vm().CurrentRun()->FramesDone.load() == 39; },
                                GenerousWaitMs));
    m_fake.NowMs += 60'000; // 39 frames in a minute, one left
    // Drained by hand after the clock has moved, so that the status text is built from the new
    // time.
    Vm().DrainPending(false);
    EXPECT_EQ(Vm().StatusText(),
              QStringLiteral("Measuring frames… 39 of 40 (20 known from earlier scans) · under a minute left"));
    m_fake.OpenGate();
    // The scan has to end before the test does, and it cannot do so until the gate is open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
}

struct TimeLeftCase {
    const char* Name;
    int Done;
    int Total;
    std::int64_t ElapsedMs;
    const char* Expected;
};

class TimeLeftTest : public ScanTest, public ::testing::WithParamInterface<TimeLeftCase> {};

TEST_P(TimeLeftTest, EstimatesFromTheInjectedClock) {
    const TimeLeftCase& c = GetParam();
    m_fake.Files = Lights(c.Total);
    // With a single worker taking the frames in order, blocking the frame at index Done leaves
    // exactly Done frames finished. Done must therefore be smaller than Total.
    m_fake.Blocked.insert(m_fake.Files[c.Done]);
    m_fake.Workers = 1;
    Vm().ScanCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Vm().CurrentRun() && Vm().CurrentRun()->FramesDone.load() == c.Done; },
                                GenerousWaitMs));
    // Just the fake clock moves, so an hour of scanning costs the test no time.
    m_fake.NowMs += c.ElapsedMs;
    EXPECT_EQ(Vm().TimeLeft(), QString::fromUtf8(c.Expected));
    m_fake.OpenGate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
}

// The estimate is the elapsed time divided by the frames done, times the frames left. 10 of 100
// frames in 10 s leaves 90 × 1 s, so 1.5 minutes is rounded up to 2. 10 of 35 in 6000 s leaves 25
// × 600 s = 15000 s, shown as 4.2 h. Nothing is shown after 9 frames or after 4 seconds, while 10
// frames in 5 seconds are enough.
INSTANTIATE_TEST_SUITE_P(
    Estimates, TimeLeftTest,
    ::testing::Values(TimeLeftCase{"NineFramesAfterAMinute", 9, 100, 60'000, ""},
                      TimeLeftCase{"TenFramesAfterFourSeconds", 10, 100, 4'000, ""},
                      TimeLeftCase{"TenFramesAfterFiveSeconds", 10, 100, 5'000, " · under a minute left"},
                      TimeLeftCase{"MinutesRoundedUp", 10, 100, 10'000, " · about 2 min left"},
                      TimeLeftCase{"UnderAMinute", 10, 11, 10'000, " · under a minute left"},
                      // 59.5 minutes left: minutes rounded up to 60.
                      TimeLeftCase{"FiftyNineAndAHalfMinutes", 10, 17, 5'100'000, " · about 60 min left"},
                      // Exactly 60 minutes left: shown in hours.
                      TimeLeftCase{"ExactlyAnHour", 10, 20, 3'600'000, " · about 1 h left"},
                      TimeLeftCase{"HoursWithADecimal", 10, 35, 6'000'000, " · about 4.2 h left"}),
    [](const ::testing::TestParamInfo<TimeLeftCase>& info) { return std::string(info.param.Name); });

// ---- Cancelling, and workers that outlive their scan ----

TEST_F(ScanTest, CancelWhileMeasuringWithTheCacheOpenTellsHowToCarryOn) {
    m_fake.Files = Lights(10);
    // The sixth frame is held, so five are finished when the scan is cancelled.
    m_fake.Blocked.insert(m_fake.Files[5]);
    m_fake.Workers = 1;
    Vm().ScanCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.BlockedCount() >= 1; }, GenerousWaitMs));
    // An open cache is what lets the message promise that finished frames are not read again. The
    // next test turns the cache off and gets another text.
    ASSERT_NE(Vm().ScanCache(), nullptr);
    Vm().CancelCommand()->execute();
    EXPECT_TRUE(Vm().IsCancelling());
    // The scan ends although the gate is still shut, so cancelling does not wait for the frame in
    // the worker's hands.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
    EXPECT_FALSE(Vm().IsCancelling());
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Stopped after 5 frames of 10. Scan again to carry on - the finished "
                                                "frames are not read again."));
    // Frames finished before the cancel keep their rows.
    EXPECT_EQ(Vm().Rows()->Count(), 5);
}

TEST_F(ScanTest, CancelWithoutACacheSaysScanAgainToFinish) {
    // Has to be set before the scan starts, as the scan then runs without a cache.
    AppSettings::Current().KeepScans = false;
    m_fake.Files = Lights(4);
    m_fake.Blocked.insert(m_fake.Files[0]);
    m_fake.Workers = 1;
    Vm().ScanCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.BlockedCount() >= 1; }, GenerousWaitMs));
    Vm().Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Stopped after 0 frames of 4. Scan again to finish the rest."));
}

TEST_F(ScanTest, AFrameBlockedAcrossCancelAndDisposeFinishesBeforeTheCacheCloses) {
    m_fake.Files = Lights(3);
    m_fake.Blocked.insert(m_fake.Files[0]);
    m_fake.Workers = 1;
    Vm().ScanCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.BlockedCount() >= 1; }, GenerousWaitMs));
    Vm().Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
    // The scan has ended, but its worker still holds a frame and will hand it to the cache.
    const std::shared_ptr<ScanRun> run = Vm().CurrentRun();
    EXPECT_EQ(run->LiveWorkers(), 1);
    // The view model still keeps track of the run after its scan has ended, which is how
    // CloseScanCache knows what to wait for.
    EXPECT_EQ(Vm().LiveRunCount(), 1u);

    // CloseScanCache blocks this thread until the worker is done, so the gate has to be opened
    // from another thread.
    auto release = std::async(std::launch::async, [&] {
        // Gives CloseScanCache time to begin waiting. If it returned without waiting, "cache
        // closed" would be recorded ahead of "gate opened" and the order check would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Recorded before the gate opens, so the worker's put cannot get in front of it.
        m_fake.Record("gate opened");
        m_fake.OpenGate();
    });
    Vm().CloseScanCache();
    m_fake.Record("cache closed");
    release.get();

    // The put stands between the opening and the closing, so the frame in hand reached the cache
    // while it was still open.
    EXPECT_EQ(m_fake.Events(),
              (std::vector<std::string>{"gate opened", "put:" + m_fake.Files[0], "cache closed"}));
    EXPECT_EQ(run->LiveWorkers(), 0);
    // No worker holds the run (nor its cache) any more: only this test and the view model do.
    EXPECT_EQ(run.use_count(), 2);
    EXPECT_EQ(Vm().ScanCache(), nullptr);
    EXPECT_EQ(Vm().LiveRunCount(), 0u);
}

TEST_F(ScanTest, AStaleWorkerNeitherCountsIntoNorAddsRowsToTheNextScan) {
    m_fake.Files = Lights(2, "first");
    m_fake.Blocked.insert(m_fake.Files[0]);
    m_fake.Workers = 1;
    Vm().ScanCommand()->execute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_fake.BlockedCount() >= 1; }, GenerousWaitMs));
    Vm().Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
    // Kept here because the next scan puts its own run in CurrentRun.
    const std::shared_ptr<ScanRun> stale = Vm().CurrentRun();

    // The new prefix gives the second scan paths of its own, so it is not held by the blocked
    // frame and a stray row of the first scan would stand out.
    m_fake.Files = Lights(3, "second");
    Scan();
    const std::shared_ptr<ScanRun> fresh = Vm().CurrentRun();
    // Opened only after the second scan has finished, so the stale worker ends at the time when a
    // wrong count or row would show.
    m_fake.OpenGate();
    stale->WaitForWorkers();
    // Handles whatever is still queued, so the row count below would include a result of the stale
    // worker if one had been accepted.
    Vm().DrainPending(true);

    EXPECT_EQ(fresh->FramesDone.load(), 3);
    EXPECT_DOUBLE_EQ(Vm().Progress(), 100.0);
    EXPECT_EQ(Vm().Rows()->Count(), 3);
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Measured 3 light frames."));
}

TEST_F(ScanTest, CancelOutsideAScanDoesNothing) {
    QSignalSpy cancelling(&Vm(), &MainViewModel::isCancellingChanged);
    Vm().Cancel();
    EXPECT_EQ(cancelling.count(), 0);
    // The opening text is still there, so a cancel without a running scan does not touch the
    // status line either.
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Choose a folder of FITS or XISF frames and press Scan."));
}

} // namespace
} // namespace vantorel::testing
