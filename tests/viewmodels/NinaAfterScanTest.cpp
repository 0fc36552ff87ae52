/*
 * Tests how NINA's session files are found, attached to scanned frames and reported in a banner. A
 * test writes JSON files into a temporary home and runs a fake scan; the view model then looks
 * beside the frames and in remembered folders, gives matching rows their records, and shows either
 * a summary or a question. Further tests answer that question by hand through the PickFolders
 * hook, turn it off, dismiss it or clear the scan. The last group holds the thread pool so that a
 * load ends after its table has changed, when it must leave rows, banner and settings alone.
 */
#include "viewmodels/MainViewModel.h"

#include "sessions/FrameRow.h"
#include "sessions/NinaSessionFiles.h"
#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/MainViewModelFixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

namespace vantorel::testing {
namespace {

// The exact text shown when a scan has light frames but none of them got a record.
const QString Question = QStringLiteral(
    "Do you have NINA session metadata files (ImageMetaData.json, WeatherData.json)? They add guiding, sky "
    "background and weather to each frame.");

// Makes missing parent folders first. Binary mode keeps the text byte for byte on every platform.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An ImageMetaData array naming the given frames (Windows paths, as NINA writes them), each at `start`.
std::string ImageMetaData(const std::vector<std::string>& names, const std::string& start = "2024-10-05T22:00:00") {
    // The doubled backslashes stand in a raw string, so they reach the file as JSON escapes and
    // are read as C:\Astro\M31\light0000.fits. That folder is not the one the frames lie in here,
    // so a match cannot rest on the full path. Names go in unescaped and must hold no quotes or
    // backslashes; an empty list gives "[]".
    std::string json = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        json += (i ? "," : "");
        json += R"({"FilePath":"C:\\Astro\\M31\\)" + names[i] + R"(","ExposureStart":")" + start +
                R"(","HFR":2.25,"DetectedStars":812,"GuidingRMSArcSec":0.61})";
    }
    return json + "]";
}

// One weather record at the default start time of the frame records above.
const std::string Weather = R"([{"ExposureStart":"2024-10-05T22:00:00","Temperature":4.5,"Humidity":80}])";

class NinaAfterScanTest : public MainViewModelFixture {
protected:
    // The night folder's name, which the banner texts repeat.
    NinaAfterScanTest() : MainViewModelFixture("night1") {}

    void SetUp() override {
        MainViewModelFixture::SetUp();
        // Three frames by default, hence "of 3 frames" in the texts. Tests that need others
        // replace the list before they scan.
        m_fake.Files = {Frame("light0000.fits"), Frame("light0001.fits"), Frame("light0002.fits")};
    }
    void Built(MainViewModel& vm) override {
        CheckModels({vm.Sessions()});
        // With the folder already set, Scan() needs no further preparation.
        vm.SetFolderPath(Folder());
    }

    // Tests read the banner and the rows right after this returns, so looking for session files
    // has to be part of the scan's own task.
    void Scan() { RunTask(Vm().ScanAsync()); }
    int RowsWithNina() {
        int count = 0;
        for (const auto& row : Vm().AllRows())
            count += row->Nina() ? 1 : 0;
        return count;
    }
    // The PickFolders hook answers with these folders.
    void AnswerPick(QStringList folders) {
        // The hook is a coroutine lambda: its captures live in the closure and not in the
        // coroutine, so PickFolders must not be replaced while a pick is still pending.
        Vm().PickFolders = [this, folders](const QString& title) -> QCoro::Task<QStringList> {
            PickTitles << title;
            co_return folders;
        };
    }
    QString Path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

    // One title for each time the hook is called, which also lets a test count the calls.
    QStringList PickTitles;
};

// ---- After a scan ----

TEST_F(NinaAfterScanTest, FilesBesideTheFramesAreAttachedAndTheBannerTellsWithWeather) {
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData({"light0000.fits", "light0001.fits", "light0002.fits"}));
    WriteText(m_folder / "WeatherData.json", Weather);
    Scan();
    EXPECT_EQ(Vm().SessionFilesText(), QStringLiteral("NINA session data for 3 of 3 frames (2 files in night1): "
                                                      "guiding, sky background and weather go up with them."));
    EXPECT_FALSE(Vm().IsAskingSessionFiles());
    EXPECT_TRUE(Vm().HasSessionFilesText());
    EXPECT_EQ(RowsWithNina(), 3);
    ASSERT_TRUE(Vm().NinaFiles());
    EXPECT_EQ(Vm().NinaFiles()->FilesRead().size(), 2);
    // The value from the JSON has reached the row itself, not just the count in the banner.
    EXPECT_EQ(*Vm().AllRows()[0]->Nina()->DetectedStars, 812);
}

TEST_F(NinaAfterScanTest, WithoutWeatherTheEndingSaysSoAndFolderNamesAreDistinctInReadingOrder) {
    // Two files in one session-metadata subfolder and one in the night folder: two distinct names.
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData({"light0000.fits"}, "2001-01-01T00:00:00"));
    WriteText(m_folder / "SessionMetadata" / "ImageMetaData_a.json",
              ImageMetaData({"light0001.fits"}, "2001-01-01T00:00:01"));
    // This file names no scanned frame. It still counts as read, so the text says 3 files but only
    // 2 of 3 frames, and SessionMetadata is named once for its two files.
    WriteText(m_folder / "SessionMetadata" / "ImageMetaData_b.json",
              ImageMetaData({"nothing.fits"}, "2001-01-01T00:00:02"));
    Scan();
    EXPECT_EQ(Vm().SessionFilesText(),
              QStringLiteral("NINA session data for 2 of 3 frames (3 files in night1, SessionMetadata): guiding and "
                             "sky background go up with them (no WeatherData file)."));
    EXPECT_EQ(RowsWithNina(), 2);
}

TEST_F(NinaAfterScanTest, OneFileIsNamedWithoutPluralAndLargeCountsGetSeparators) {
    std::vector<std::string> names;
    // The default frames go, leaving f0000.fits to f1199.fits. 1200 is large enough to need a
    // thousands separator.
    m_fake.Files.clear();
    for (int i = 0; i < 1200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.fits", i);
        names.push_back(name);
        m_fake.Files.push_back(Frame(name));
    }
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData(names));
    Scan();
    EXPECT_EQ(Vm().SessionFilesText(), QStringLiteral("NINA session data for 1,200 of 1,200 frames (1 file in night1): "
                                                      "guiding and sky background go up with them (no WeatherData "
                                                      "file)."));
}

TEST_F(NinaAfterScanTest, FilesOfOtherFramesLeadToTheQuestion) {
    // Session files do lie beside the frames, but neither the name nor the time in them belongs to
    // a scanned one. The outcome is the same as with no files: the question, and no index kept.
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData({"other.fits"}, "2019-01-01T00:00:00"));
    QSignalSpy asking(&Vm(), &MainViewModel::isAskingSessionFilesChanged);
    Scan();
    EXPECT_EQ(Vm().SessionFilesText(), Question);
    EXPECT_TRUE(Vm().IsAskingSessionFiles());
    EXPECT_EQ(asking.count(), 1);
    EXPECT_EQ(RowsWithNina(), 0);
    EXPECT_FALSE(Vm().NinaFiles());
}

TEST_F(NinaAfterScanTest, WithTheQuestionTurnedOffNothingIsShown) {
    Vm().NeverAskSessionFilesCommand()->execute();
    // Counting signals shows that the question does not appear even for a moment, which the final
    // empty text alone would not prove.
    QSignalSpy text(&Vm(), &MainViewModel::sessionFilesTextChanged);
    Scan();
    EXPECT_TRUE(Vm().SessionFilesText().isEmpty());
    EXPECT_FALSE(Vm().IsAskingSessionFiles());
    EXPECT_EQ(text.count(), 0);
}

TEST_F(NinaAfterScanTest, DontAskAgainSavesTheSettingHidesTheBannerAndSaysHowToUndo) {
    Scan();
    ASSERT_TRUE(Vm().IsAskingSessionFiles());
    QSignalSpy ask(&Vm(), &MainViewModel::askForSessionFilesChanged);
    QSignalSpy has(&Vm(), &MainViewModel::hasSessionFilesTextChanged);
    Vm().NeverAskSessionFilesCommand()->execute();
    EXPECT_EQ(ask.count(), 1);
    EXPECT_EQ(has.count(), 1);
    EXPECT_FALSE(Vm().AskForSessionFiles());
    EXPECT_FALSE(Vm().HasSessionFilesText());
    EXPECT_FALSE(Vm().IsAskingSessionFiles());
    EXPECT_EQ(Vm().StatusText(),
              QStringLiteral("Not asking about NINA session files again - Settings turns it back on."));
    EXPECT_FALSE(Vm().IsError());
    // Loaded from disk, so the choice holds for the next start as well.
    EXPECT_FALSE(AppSettings::Load().AskForSessionFiles);
    // Pressed again: the setting is already off, so no second notice.
    Vm().NeverAskSessionFilesCommand()->execute();
    EXPECT_EQ(ask.count(), 1);
}

TEST_F(NinaAfterScanTest, AScanWithoutLightsLoadsNothingAndShowsNoBanner) {
    // The record names the dark frame itself, so the missing light frames are the only reason
    // nothing is loaded.
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData({"dark.fits"}));
    m_fake.Files = {Frame("dark.fits")};
    m_fake.Results[Frame("dark.fits")] = FakeScan::Dark(Frame("dark.fits"));
    Scan();
    EXPECT_FALSE(Vm().HasSessionFilesText());
    EXPECT_FALSE(Vm().NinaFiles());
}

TEST_F(NinaAfterScanTest, ClearScanHidesTheBannerAndDropsTheIndex) {
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData({"light0000.fits"}));
    Scan();
    ASSERT_TRUE(Vm().HasSessionFilesText());
    // Clearing drops the index along with the text, unlike dismissing the banner, which leaves the
    // records in place.
    Vm().ClearScan();
    EXPECT_FALSE(Vm().HasSessionFilesText());
    EXPECT_FALSE(Vm().NinaFiles());
}

// ---- Manual choice ----

struct ChoiceCase {
    const char* Name;
    bool Empty; // the chosen folder holds no session file at all
    const char* Expected;
};

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class NinaChoiceFailureTest : public NinaAfterScanTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(NinaChoiceFailureTest, SaysWhatWasWrongAndAsksAgain) {
    const ChoiceCase& c = GetParam();
    const auto chosen = Home().Root() / "chosen nights";
    std::filesystem::create_directories(chosen);
    // The first folder is empty or holds records of other frames, while the second is empty in
    // both cases. The message names both in the order they were picked.
    if (!c.Empty)
        WriteText(chosen / "ImageMetaData.json", ImageMetaData({"other.fits"}, "2019-01-01T00:00:00"));
    std::filesystem::create_directories(Home().Root() / "second");
    Scan();
    AnswerPick({Path(chosen), Path(Home().Root() / "second")});
    RunTask(Vm().ChooseSessionFilesAsync());
    EXPECT_EQ(PickTitles, QStringList{QStringLiteral(
                              "Choose the folders with NINA's ImageMetaData.json and WeatherData.json (several are fine)")});
    EXPECT_EQ(Vm().SessionFilesText(), QString::fromUtf8(c.Expected));
    EXPECT_TRUE(Vm().IsAskingSessionFiles());
    // A choice that matched nothing is not remembered, so later scans do not search those folders.
    EXPECT_TRUE(AppSettings::Load().NinaSessionFolders.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NinaChoiceFailureTest,
    ::testing::Values(
        ChoiceCase{"EmptyFolders", true,
                   "No ImageMetaData or WeatherData files in chosen nights, second. Choose the folders NINA saved the "
                   "sessions to."},
        ChoiceCase{"OtherFrames", false,
                   "The session files in chosen nights, second are for other frames. Choose the folders of the "
                   "sessions you scanned."}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.Name); });

TEST_F(NinaAfterScanTest, ASuccessfulChoiceIsRememberedAndFoundByTheNextScanWithoutAsking) {
    // Outside the night folder, so the first scan cannot find it by itself and has to ask.
    const auto elsewhere = Home().Root() / "nina" / "2024-10-05";
    WriteText(elsewhere / "ImageMetaData.json",
              ImageMetaData({"light0000.fits", "light0001.fits"}, "2001-01-01T00:00:00"));
    Scan();
    ASSERT_TRUE(Vm().IsAskingSessionFiles());
    AnswerPick({Path(elsewhere)});
    RunTask(Vm().ChooseSessionFilesAsync());
    EXPECT_FALSE(Vm().IsAskingSessionFiles());
    EXPECT_EQ(Vm().SessionFilesText(),
              QStringLiteral("NINA session data for 2 of 3 frames (1 file in 2024-10-05): guiding and sky background "
                             "go up with them (no WeatherData file)."));
    // Just the chosen folder is saved, which is where the second scan gets its records from.
    EXPECT_EQ(AppSettings::Load().NinaSessionFolders, std::vector<std::string>{elsewhere.string()});
    EXPECT_EQ(RowsWithNina(), 2);

    // The next scan clears the records first and finds them again in the remembered folder.
    Vm().PickFolders = nullptr;
    Scan();
    EXPECT_FALSE(Vm().IsAskingSessionFiles());
    EXPECT_TRUE(Vm().SessionFilesText().startsWith(QStringLiteral("NINA session data for 2 of 3 frames")));
    EXPECT_EQ(RowsWithNina(), 2);
}

TEST_F(NinaAfterScanTest, ACancelledPickOrNoHookChangesNothing) {
    Scan();
    RunTask(Vm().ChooseSessionFilesAsync()); // no hook
    EXPECT_EQ(Vm().SessionFilesText(), Question);
    // An empty answer is what a cancelled dialog gives.
    AnswerPick({});
    RunTask(Vm().ChooseSessionFilesAsync());
    EXPECT_EQ(Vm().SessionFilesText(), Question);
    // The first call had no hook to reach, so only the second one left a title.
    EXPECT_EQ(PickTitles.size(), 1);
}

TEST_F(NinaAfterScanTest, DismissKeepsTheAttachedRecords) {
    WriteText(m_folder / "ImageMetaData.json", ImageMetaData({"light0000.fits"}, "2001-01-01T00:00:00"));
    Scan();
    Vm().DismissSessionFilesCommand()->execute();
    EXPECT_FALSE(Vm().HasSessionFilesText());
    // Dismissing only hides the text: the row keeps its record and the index stays.
    EXPECT_EQ(RowsWithNina(), 1);
    EXPECT_TRUE(Vm().NinaFiles());
}

// ---- Results of a table that is gone ----

class NinaStaleLoadTest : public NinaAfterScanTest, public ::testing::WithParamInterface<bool> {};

// The thread pool is cut to one thread and held busy, so the chosen folder's load waits in its queue while the
// table is cleared or a new scan begins.
TEST_P(NinaStaleLoadTest, ALoadThatEndsAfterTheTableChangedAttachesNothing) {
    const bool rescan = GetParam();
    Scan();
    // Shared pointers keep the old rows alive after the table drops them, so they can still be
    // checked at the end.
    const std::vector<std::shared_ptr<FrameRow>> captured = Vm().SessionLights();
    ASSERT_EQ(captured.size(), 3u);
    const auto chosen = Home().Root() / "chosen";
    WriteText(chosen / "ImageMetaData.json", ImageMetaData({"light0000.fits", "light0001.fits"}));
    AnswerPick({Path(chosen)});

    const auto done = std::make_shared<std::atomic<bool>>(false);
    // Taken only after the first scan has ended, since that scan would otherwise wait for the held
    // thread as well.
    HeldPool pool;
    // However the test ends, the held thread goes free and the load and the scan end before the view model goes.
    const auto settle = qScopeGuard([&] {
        pool.Release();
        Vm().Cancel();
        EXPECT_TRUE(WaitForDone(done)) << "the load never came back";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs)) << "the scan never stopped";
    });

    // QCoro tasks run at once up to their first wait, so the pick is answered and the load queued
    // before the table changes below.
    QCoro::Task<void> choosing = MarkWhenDone(Vm().ChooseSessionFilesAsync(), done);
    QSignalSpy text(&Vm(), &MainViewModel::sessionFilesTextChanged);
    if (rescan) {
        // The new scan's listing waits behind the load and then blocks until cancelled.
        m_fake.ListingBlocksUntilCancelled = true;
        Vm().ScanCommand()->execute();
        ASSERT_TRUE(Vm().IsRunning());
    } else {
        Vm().ClearScan();
    }
    // Clearing or rescanning may change the banner by itself. Those signals are dropped here, so
    // any counted later come from the late load.
    text.clear();
    // Taken after the change, so the check below compares with the new state of the table and not
    // with the old one.
    const auto before = Vm().NinaFiles();
    pool.Release();
    ASSERT_TRUE(WaitForDone(done));
    for (const auto& row : captured)
        EXPECT_FALSE(row->Nina());
    EXPECT_EQ(Vm().NinaFiles(), before);
    EXPECT_EQ(text.count(), 0);
    // The files do match two of the old frames, but a result that came too late must not be
    // remembered either.
    EXPECT_TRUE(AppSettings::Load().NinaSessionFolders.empty());
    if (rescan) {
        // The new scan still blocks in its listing and ends only when cancelled.
        Vm().Cancel();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Vm().IsRunning(); }, GenerousWaitMs));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, NinaStaleLoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // false runs the ClearScan case, true the new scan.
                             return std::string(info.param ? "NewScan" : "ClearScan");
                         });

} // namespace
} // namespace vantorel::testing
