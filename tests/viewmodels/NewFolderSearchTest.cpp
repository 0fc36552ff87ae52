/*
 * Tests the search for archive folders that gained frames since the last scan, first as a bare
 * directory walk and then through the view model's banner. The tests build real trees under the
 * fixture's home, set folder times by hand around one fixed scan second, and then either call the
 * walk through Find or build the view model through StartWith. Files must exist before the times
 * are set, because making a file moves its folder's time, and the recent entries must be in the
 * settings before the view model is built. The banner tests then show, scan or dismiss the result
 * and read the saved settings back from disk.
 */
#include "viewmodels/MainViewModel.h"

#include "common/Errors.h"
#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/MainViewModelFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

// The archive was last scanned at this second (14 Nov 2023, 23:13:20 in Berlin).
constexpr std::int64_t SinceSeconds = 1'700'000'000;
// The walk takes nanoseconds while the folder times below are set in seconds. The product is
// 1.7e18, which still fits a signed 64-bit integer (about 9.22e18).
constexpr std::int64_t SinceNs = SinceSeconds * 1'000'000'000;

// The stream is a temporary, so the file is written and closed when the statement ends. One byte
// is no real frame: the walk tests that find such files depend on their names alone.
void Touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Sets a folder's times; files made in it afterwards would move them again, so call it last.
void SetTime(const fs::path& folder, std::int64_t seconds) {
    // Access and modification time get the same whole second, so a folder set to SinceSeconds
    // equals SinceNs exactly, with no fraction left over.
    utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(utime(folder.c_str(), &times), 0) << folder;
}

class NewFolderSearchTest : public MainViewModelFixture {
protected:
    void SetUp() override {
        MainViewModelFixture::SetUp();
        m_root = Home().Root() / "Astro";
        fs::create_directories(m_root);
    }
    // A fixed clock lets a test compare the scan time written to a recent entry tick for tick.
    void Built(MainViewModel& vm) override {
        vm.LocalNow = [] { return DateTime::FromParts(2025, 1, 2, 3, 4, 5, 0, DateTimeKind::Local); };
    }

    // Every folder under (and including) the root becomes old, then the given ones new.
    void Age(const std::vector<fs::path>& newer) {
        // The whole tree is listed before any time changes. is_directory follows links, so the
        // symlink check is what keeps a linked folder out of the list; setting its time would
        // change the folder it points to.
        std::vector<fs::path> all{m_root};
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            if (entry.is_directory() && !entry.is_symlink())
                all.push_back(entry.path());
        for (const auto& folder : all)
            SetTime(folder, SinceSeconds - 1000);
        // Must come second, since the newer folders are in the full list too and were just made
        // old. The two groups lie 1000 seconds on either side of the scan.
        for (const auto& folder : newer)
            SetTime(folder, SinceSeconds + 1000);
    }

    // Runs the walk with the real clock and a token that cannot be stopped. A limit of zero makes
    // the deadline the moment of the call, so it has passed by the time the walk reads the clock.
    QStringList Find(const QStringList& roots, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto now = std::chrono::steady_clock::now();
        return NewFolderSearch::FindNewFolders(roots, SinceNs, {}, now + limit,
                                               [] { return std::chrono::steady_clock::now(); });
    }
    QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

    // A recent entry last scanned at SinceSeconds, stored as local time; the tests that expect the
    // scan time to stay compare with this same conversion.
    static RecentFolder Entry(const std::string& path, bool subfolders) {
        RecentFolder entry;
        entry.Path = path;
        entry.Subfolders = subfolders;
        entry.Scanned = DateTime::FromUnixTime(SinceSeconds).ToLocalTime();
        entry.Frames = 10;
        return entry;
    }

    // Builds the view model over these recent entries and waits for its start-up search.
    MainViewModel& StartWith(std::vector<RecentFolder> recent) {
        // Works out whether a start-up search is to be expected: the first entry with subfolders
        // decides, and its folder must exist. In that case the tree needs at least one new folder
        // with a frame, or the wait below runs to its limit and fails.
        const auto searched = std::find_if(recent.begin(), recent.end(), [](const RecentFolder& f) { return f.Subfolders; });
        const bool searches = searched != recent.end() && fs::is_directory(*searched->Path);
        // The entries go into the live settings and to disk before Vm() is called, because the
        // start-up search works from them.
        AppSettings::Current().RecentFolders = std::move(recent);
        AppSettings::Current().Save();
        MainViewModel& vm = Vm();
        QSignalSpy has(&vm, &MainViewModel::hasNewFoldersChanged);
        // A quick walk may end before the constructor returns.
        if (searches)
            EXPECT_TRUE(QTest::qWaitFor([&] { return has.count() > 0 || vm.HasNewFolders(); }, GenerousWaitMs));
        return vm;
    }

    // The tree that is searched. Its last name, Astro, is the one the banner text shows.
    fs::path m_root;
};

// ---- The walk ----

TEST_F(NewFolderSearchTest, OnlyChangedFoldersHoldingFramesAreFoundRootFirst) {
    Touch(m_root / "root.fits");
    Touch(m_root / "M31" / "2024-03-06" / "light_001.fit");
    Touch(m_root / "M31" / "2024-03-01" / "light_001.fits");      // not changed
    Touch(m_root / "M42" / "stacked" / "M42_stacked.fits");       // only a processing product
    Touch(m_root / "M42" / "notes" / "log.txt");                  // no frames
    Touch(m_root / ".thumbs" / "night" / "hidden.fits");          // hidden folder
    Touch(m_root / "M33" / ".hidden_light.fits");                 // hidden files count
    // Every folder with a file in it is new except M31/2024-03-01, so stacked, notes and
    // .thumbs/night can only be left out for what they hold or how they are named.
    Age({m_root, m_root / "M31" / "2024-03-06", m_root / "M42" / "stacked", m_root / "M42" / "notes",
         m_root / ".thumbs" / "night", m_root / "M33"});
    const QStringList found = Find({Q(m_root)});
    ASSERT_EQ(found.size(), 3) << found.join(QLatin1Char('|')).toStdString();
    // Only the root's place is checked, because the file system gives no fixed order for the
    // folders below it.
    EXPECT_EQ(found[0], Q(m_root));
    EXPECT_TRUE(found.contains(Q(m_root / "M31" / "2024-03-06")));
    EXPECT_TRUE(found.contains(Q(m_root / "M33")));
}

TEST_F(NewFolderSearchTest, AFolderExactlyAsOldAsTheScanIsNotNew) {
    Touch(m_root / "n1" / "a.fits");
    Age({});
    // Comes after Age, which would make the folder old again. The time now equals the limit, so
    // the folder counts as new only if the comparison lets equal times through.
    SetTime(m_root / "n1", SinceSeconds);
    EXPECT_TRUE(Find({Q(m_root)}).isEmpty());
}

TEST_F(NewFolderSearchTest, StopsAtFiveHundredFolders) {
    std::vector<fs::path> nights;
    for (int i = 0; i < 501; ++i) {
        nights.push_back(m_root / ("n" + std::to_string(i)));
        Touch(nights.back() / "a.fits");
    }
    Age(nights);
    // Made after Age, so it keeps its present time and is new as well. With the 501 nights there
    // are 502 folders to find, and the limit of 500 holds across both roots, not for each one.
    const fs::path second = Home().Root() / "Second";
    Touch(second / "a.fits");
    EXPECT_EQ(Find({Q(m_root), Q(second)}).size(), 500);
}

TEST_F(NewFolderSearchTest, ALinkLoopIsNotFollowed) {
    Touch(m_root / "n1" / "a.fits");
    // The link leads from n1 back to the root. Followed, it would give n1/loop/n1 and so on
    // without end; the single result shows that it is passed over.
    fs::create_directory_symlink(m_root, m_root / "n1" / "loop");
    Age({m_root / "n1"});
    EXPECT_EQ(Find({Q(m_root)}), QStringList{Q(m_root / "n1")});
}

TEST_F(NewFolderSearchTest, AnExpiredDeadlineOrACancelledTokenThrows) {
    Touch(m_root / "n1" / "a.fits");
    Age({m_root / "n1"});
    EXPECT_THROW(Find({Q(m_root)}, std::chrono::seconds(0)), NewFolderSearch::Cancelled);
    // The deadline is an hour away, so only the token, stopped before the call, can end this walk.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(NewFolderSearch::FindNewFolders({Q(m_root)}, SinceNs, stop.get_token(),
                                                 std::chrono::steady_clock::now() + std::chrono::hours(1),
                                                 [] { return std::chrono::steady_clock::now(); }),
                 NewFolderSearch::Cancelled);
    // A clock that passes the deadline during the walk stops it at the next folder.
    int reads = 0;
    // The first reading is 0 seconds after the start and the second 25, past the limit of 20, so
    // the walk begins in time and ends without any real waiting.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(NewFolderSearch::FindNewFolders({Q(m_root)}, SinceNs, {}, start + std::chrono::seconds(20),
                                                 [&] { return start + std::chrono::seconds(25 * reads++); }),
                 NewFolderSearch::Cancelled);
}

// A missing root is reported as an error, not as an empty result that would read as "nothing new".
TEST_F(NewFolderSearchTest, AVanishedFolderIsAnInputOutputError) {
    EXPECT_THROW(Find({Q(m_root / "gone")}), IOException);
}

struct TextCase {
    const char* Name;
    qsizetype Count;
    std::vector<const char*> Roots;
    const char* Expected;
};

class NewFolderTextTest : public ::testing::TestWithParam<TextCase> {};

// The day arrives as finished text. The cases cover the singular for 1, the last part of a single
// root with or without a closing slash, and "your archive" once there are two roots.
TEST_P(NewFolderTextTest, NamesThePlaceAndTheDay) {
    QStringList roots;
    for (const char* root : GetParam().Roots)
        roots << QString::fromUtf8(root);
    EXPECT_EQ(NewFolderSearch::Text(GetParam().Count, roots, QStringLiteral("3 Mar")),
              QString::fromUtf8(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NewFolderTextTest,
    ::testing::Values(
        TextCase{"OneRoot", 1, {"/data/Astro"}, "1 folder in Astro gained frames since you scanned it on 3 Mar."},
        TextCase{"TrailingSeparator", 2, {"/data/Astro/"}, "2 folders in Astro gained frames since you scanned it on 3 Mar."},
        TextCase{"TwoRoots", 3, {"/a", "/b"}, "3 folders in your archive gained frames since you scanned it on 3 Mar."},
        TextCase{"Many", 500, {"/a"}, "500 folders in a gained frames since you scanned it on 3 Mar."}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.Name); });

// ---- At start ----

TEST_F(NewFolderSearchTest, TheNewestTreeScannedWithSubfoldersIsSearchedAtStart) {
    Touch(m_root / "M31" / "2024-03-06" / "a.fits");
    Age({m_root / "M31" / "2024-03-06"});
    // The first entry was scanned without subfolders and is passed over, so the search takes the
    // second one and its scan day.
    MainViewModel& vm = StartWith({Entry((Home().Root() / "night").string(), false), Entry(m_root.string(), true)});
    EXPECT_TRUE(vm.HasNewFolders());
    EXPECT_EQ(vm.NewFolders(), QStringList{Q(m_root / "M31" / "2024-03-06")});
    EXPECT_EQ(vm.NewFoldersText(), QStringLiteral("1 folder in Astro gained frames since you scanned it on 14 Nov."));
}

TEST_F(NewFolderSearchTest, NoEntryWithSubfoldersOrNoExistingRootMeansNoSearch) {
    Touch(m_root / "n1" / "a.fits");
    Age({m_root / "n1"});
    // One entry exists but has no subfolders, the other has subfolders but no folder on disk, so
    // StartWith does not wait.
    MainViewModel& vm = StartWith({Entry(m_root.string(), false), Entry((Home().Root() / "gone").string(), true)});
    QSignalSpy has(&vm, &MainViewModel::hasNewFoldersChanged);
    // Running the check to its end shows that nothing is found, rather than not found yet.
    RunTask(vm.CheckForNewFoldersAsync());
    EXPECT_EQ(has.count(), 0);
    EXPECT_FALSE(vm.HasNewFolders());
}

TEST_F(NewFolderSearchTest, ASearchOutOfTimeShowsNothing) {
    Touch(m_root / "n1" / "a.fits");
    Age({m_root / "n1"});
    // Starts without entries so that the start-up search, which uses the real clock, cannot find
    // n1 first. The entry is added to the live settings afterwards.
    MainViewModel& vm = StartWith({});
    AppSettings::Current().RecentFolders = {Entry(m_root.string(), true)};
    // Each reading is 30 seconds after the one before, starting at 0, so the time runs out within
    // a few readings.
    vm.SearchClock = [] {
        static const auto start = std::chrono::steady_clock::now();
        static int calls = 0;
        return start + std::chrono::seconds(30 * calls++);
    };
    QSignalSpy text(&vm, &MainViewModel::newFoldersTextChanged);
    RunTask(vm.CheckForNewFoldersAsync());
    EXPECT_EQ(text.count(), 0);
    EXPECT_FALSE(vm.HasNewFolders());
    // The status line still shows its opening text: a search that ran out of time is not reported
    // to the user.
    EXPECT_EQ(vm.StatusText(), QStringLiteral("Choose a folder of FITS or XISF frames and press Scan."));
}

TEST_F(NewFolderSearchTest, ScanThemScansExactlyThoseFoldersAndMovesTheScanTimeOn) {
    const std::vector<fs::path> nights{m_root / "n1", m_root / "n2", m_root / "n3"};
    for (const auto& night : nights)
        Touch(night / "a.fits");
    Age(nights);
    MainViewModel& vm = StartWith({Entry(m_root.string(), true)});
    ASSERT_EQ(vm.NewFolders().size(), 3);
    const QString expected = vm.NewFolders().join(QStringLiteral("; "));
    // The fake scan lists these files, one for each new folder.
    for (const auto& night : nights)
        m_fake.Files.push_back((night / "a.fits").string());
    // Turned on first, so that the check for false below proves the command turned it off; the
    // folders are scanned exactly as listed.
    vm.SetScanSubfolders(true);
    QSignalSpy has(&vm, &MainViewModel::hasNewFoldersChanged);
    RunTask(vm.ScanNewFoldersCommand()->ExecuteAsync());
    EXPECT_EQ(has.count(), 1);
    EXPECT_FALSE(vm.HasNewFolders());
    EXPECT_TRUE(vm.NewFoldersText().isEmpty());
    EXPECT_EQ(vm.FolderPath(), expected);
    EXPECT_FALSE(vm.ScanSubfolders());
    EXPECT_EQ(vm.ScansStarted(), 1);
    // Read back from disk: the joined folders become the newest entry, and the root's entry moves
    // to the present time so that the next search does not offer the same folders again.
    const AppSettings saved = AppSettings::Load();
    ASSERT_EQ(saved.RecentFolders.size(), 2u);
    EXPECT_EQ(saved.RecentFolders[0].Path, expected.toStdString());
    EXPECT_EQ(saved.RecentFolders[1].Path, m_root.string());
    EXPECT_EQ(saved.RecentFolders[1].Scanned.Ticks(), vm.LocalNow().Ticks());
}

TEST_F(NewFolderSearchTest, ScanThemWhileAnotherScanRunsKeepsTheScanTime) {
    Touch(m_root / "n1" / "a.fits");
    Age({m_root / "n1"});
    MainViewModel& vm = StartWith({Entry(m_root.string(), true)});
    ASSERT_TRUE(vm.HasNewFolders());
    const fs::path other = Home().Root() / "other";
    fs::create_directories(other);
    vm.SetFolderPath(Q(other));
    // The listing holds until it is cancelled, so the first scan is certain to be running when the
    // second is asked for.
    m_fake.ListingBlocksUntilCancelled = true;
    vm.ScanCommand()->execute();
    ASSERT_TRUE(vm.IsRunning());
    RunTask(vm.ScanNewFoldersAsync());
    vm.Cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.IsRunning(); }, GenerousWaitMs));
    EXPECT_EQ(vm.ScansStarted(), 1);
    const AppSettings saved = AppSettings::Load();
    ASSERT_FALSE(saved.RecentFolders.empty());
    // Had the time moved on although n1 was never scanned, its frames would no longer be offered.
    EXPECT_EQ(saved.RecentFolders[0].Scanned, DateTime::FromUnixTime(SinceSeconds).ToLocalTime());
}

TEST_F(NewFolderSearchTest, NotNowHidesTheBannerAndKeepsTheScanTime) {
    Touch(m_root / "n1" / "a.fits");
    Age({m_root / "n1"});
    MainViewModel& vm = StartWith({Entry(m_root.string(), true)});
    ASSERT_TRUE(vm.HasNewFolders());
    vm.DismissNewFoldersCommand()->execute();
    EXPECT_FALSE(vm.HasNewFolders());
    EXPECT_TRUE(vm.NewFoldersText().isEmpty());
    EXPECT_EQ(AppSettings::Load().RecentFolders[0].Scanned, DateTime::FromUnixTime(SinceSeconds).ToLocalTime());
    // The next start offers them again.
    m_vm.reset();
    // The reset ended the first view model, so the reference vm must not be used from here on. The
    // new one starts from the entries on disk.
    MainViewModel& again = StartWith(AppSettings::Load().RecentFolders);
    EXPECT_TRUE(again.HasNewFolders());
}

} // namespace
} // namespace vantorel::testing
