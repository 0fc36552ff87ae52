/*
 * Checks the list of recently scanned folders: the texts of an entry, how the saved list is
 * merged, capped and copied into the view model, and what opening an entry or picking folders
 * changes. RememberRecent writes to the saved settings, while RefreshRecentFolders copies the
 * settings into the list model. Item reads that model, so a test has to refresh before it asks for
 * a row. The clock is pinned to one moment, which keeps the age texts the same on every run. Saved
 * state is checked by loading the settings again.
 */
#include "viewmodels/MainViewModel.h"

#include "tests/viewmodels/MainViewModelFixture.h"

#include <QSignalSpy>

namespace vantorel::testing {
namespace {

// The FourteenDays case depends on this date: 14 days before 20 March 2025 is 6 March 2025.
const DateTime Now = DateTime::FromParts(2025, 3, 20, 21, 30, 0, 0, DateTimeKind::Local);

// The defaults give an entry of age zero with 10 frames, which reads "10 frames · just now" in the
// refresh test.
RecentFolder Entry(const std::string& path, std::int32_t frames = 10, bool subfolders = false,
                   DateTime scanned = Now) {
    RecentFolder entry;
    entry.Path = path;
    entry.Frames = frames;
    entry.Subfolders = subfolders;
    entry.Scanned = scanned;
    return entry;
}

class RecentFoldersTest : public MainViewModelFixture {
protected:
    void Built(MainViewModel& vm) override {
        // Without the pinned clock the ages would be counted from the real time, and entries
        // stamped with Now would soon stop reading "just now".
        vm.LocalNow = [] { return Now; };
        CheckModels({vm.RecentFolders()});
    }
    // Rows follow the order of the settings, newest first. An entry that was remembered but not
    // yet refreshed is not found here.
    RecentFolderItem* Item(int row) { return Vm().RecentFolders()->Items().at(static_cast<std::size_t>(row)); }
};

// ---- Texts of an entry ----

struct TextCase {
    const char* Name;
    const char* Path;
    std::int32_t Frames;
    bool Subfolders;
    // Subtracted from Now to get the scan time, so a negative value puts the scan in the future.
    std::int64_t AgeTicks;
    const char* Title;
    const char* Location;
    const char* Detail;
};

class RecentTextTest : public RecentFoldersTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(RecentTextTest, ShowsTitleLocationAndDetail) {
    const TextCase& c = GetParam();
    // The item is built directly with its own clock function, so these cases need neither the
    // settings nor the list model.
    RecentFolderItem item(Entry(c.Path, c.Frames, c.Subfolders, Now.AddTicks(-c.AgeTicks)), [] { return Now; });
    EXPECT_EQ(item.Title(), QString::fromUtf8(c.Title));
    EXPECT_EQ(item.Location(), QString::fromUtf8(c.Location));
    EXPECT_EQ(item.Detail(), QString::fromUtf8(c.Detail));
}

constexpr std::int64_t Minute = DateTime::TicksPerMinute;
constexpr std::int64_t Hour = DateTime::TicksPerHour;
constexpr std::int64_t Day = DateTime::TicksPerDay;

// A short leaf gets its parent's name in front ("M31 / Light"), but a long leaf, or one named like
// its parent, stands alone. Ages are rounded down: 59 min 54 s reads "59 min ago", and 14 days
// less 2 h 24 min reads "13 days ago". From 14 days on the date is shown instead. A scan time in
// the future reads "just now" rather than a negative age.
INSTANTIATE_TEST_SUITE_P(
    Entries, RecentTextTest,
    ::testing::Values(
        TextCase{"ShortLeafUnderParent", "/astro/M31/Light", 1, false, 0, "M31 / Light", "/astro/M31",
                 "1 frame \u00B7 just now"},
        TextCase{"LongLeaf", "/astro/Andromeda_Galaxy/", 0, false, 5 * Minute, "Andromeda_Galaxy", "/astro",
                 "0 frames \u00B7 5 min ago"},
        TextCase{"LeafNamedLikeItsParent", "/data/Light/Light", 2, false, 0, "Light", "/data/Light",
                 "2 frames \u00B7 just now"},
        TextCase{"FolderAtTheRoot", "/M31", 2, false, 0, "M31", "/", "2 frames \u00B7 just now"},
        TextCase{"TheRootItself", "/", 2, false, 0, "/", "/", "2 frames \u00B7 just now"},
        TextCase{"ThreeFolders", "/astro/Andromeda_Galaxy; /astro/b; /astro/c", 1284, true, 26 * Hour,
                 "Andromeda_Galaxy + 2 more", "3 folders", "1,284 frames \u00B7 with subfolders \u00B7 yesterday"},
        TextCase{"JustUnderAnHour", "/a/M42", 3, false, 59 * Minute + 54 * DateTime::TicksPerSecond, "a / M42", "/a",
                 "3 frames \u00B7 59 min ago"},
        TextCase{"ExactlyAnHour", "/a/M42", 3, false, 60 * Minute, "a / M42", "/a", "3 frames \u00B7 1 h ago"},
        TextCase{"JustUnderFourteenDays", "/a/M42", 3, false, 14 * Day - 2 * Hour - 24 * Minute, "a / M42", "/a",
                 "3 frames \u00B7 13 days ago"},
        TextCase{"FourteenDays", "/a/M42", 3, false, 14 * Day, "a / M42", "/a", "3 frames \u00B7 6 Mar 2025"},
        TextCase{"InTheFuture", "/a/M42", 3, false, -3 * Hour, "a / M42", "/a", "3 frames \u00B7 just now"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.Name); });

TEST_F(RecentFoldersTest, TheTipListsEveryFolderOnALine) {
    // The text has four parts, of which one is empty and one repeats /a/one. Both drop out, which
    // leaves two folders.
    RecentFolderItem item(Entry("/a/one; /a/two;; /a/one"), [] { return Now; });
    EXPECT_EQ(item.Tip(), QStringLiteral("/a/one\n/a/two"));
    EXPECT_EQ(item.Folders().size(), 2);
}

// ---- The remembered list ----

TEST_F(RecentFoldersTest, TheSameFoldersReplaceTheirEntryAndMoveToTheTop) {
    Vm().RememberRecent(QStringLiteral("/a/one; /a/two"), true, 5);
    Vm().RememberRecent(QStringLiteral("/a/three"), false, 7);
    // Names the same two folders as the first call, but in another order, in other case, with a
    // trailing slash and with the subfolder switch off. None of these makes it a different entry,
    // so the list ends with two entries and not three.
    Vm().RememberRecent(QStringLiteral("/A/TWO/; /a/one"), false, 9);
    const AppSettings saved = AppSettings::Load();
    ASSERT_EQ(saved.RecentFolders.size(), 2u);
    // The newest spelling is saved as it was given. Matching does not rewrite the path.
    EXPECT_EQ(saved.RecentFolders[0].Path, "/A/TWO/; /a/one");
    EXPECT_EQ(saved.RecentFolders[0].Frames, 9);
    EXPECT_EQ(saved.RecentFolders[1].Path, "/a/three");
    // The mirror is filled only by a refresh.
    EXPECT_EQ(Vm().RecentFolders()->Count(), 0);
}

TEST_F(RecentFoldersTest, AThirteenthListPushesTheOldestOut) {
    // The list holds 12 entries. The calls remember n0 to n12, so the last one pushes out n0 and
    // leaves n12 at the front and n1 at the back.
    for (int i = 0; i < 13; ++i)
        Vm().RememberRecent(QStringLiteral("/nights/n%1").arg(i), false, i);
    const AppSettings saved = AppSettings::Load();
    ASSERT_EQ(saved.RecentFolders.size(), 12u);
    EXPECT_EQ(saved.RecentFolders.front().Path, "/nights/n12");
    EXPECT_EQ(saved.RecentFolders.back().Path, "/nights/n1");
}

TEST_F(RecentFoldersTest, RefreshMirrorsTheSettingsNewestFirst) {
    // Fills the settings in memory without RememberRecent. The refresh keeps this order and does
    // not sort by scan time, which is the same for both entries.
    Vm().Settings().RecentFolders = {Entry("/a/new"), Entry("/a/old")};
    // Created before the refresh, so it catches the single change from an empty list to a filled
    // one.
    QSignalSpy has(&Vm(), &MainViewModel::hasRecentFoldersChanged);
    Vm().RefreshRecentFolders();
    EXPECT_EQ(has.count(), 1);
    EXPECT_TRUE(Vm().HasRecentFolders());
    ASSERT_EQ(Vm().RecentFolders()->Count(), 2);
    EXPECT_EQ(Item(0)->Title(), QStringLiteral("a / new"));
    const QModelIndex first = Vm().RecentFolders()->index(0);
    EXPECT_EQ(first.data(RecentFolderListModel::DetailRole).toString(), QStringLiteral("10 frames \u00B7 just now"));
}

TEST_F(RecentFoldersTest, ForgettingTheLastEntryEmptiesTheFlyoutAndTheFile) {
    Vm().RememberRecent(QStringLiteral("/a/only"), false, 1);
    Vm().RefreshRecentFolders();
    // Created after the refresh, so the signal sent when the list was filled is not counted.
    QSignalSpy has(&Vm(), &MainViewModel::hasRecentFoldersChanged);
    Vm().ForgetRecent(Item(0));
    EXPECT_EQ(has.count(), 1);
    EXPECT_FALSE(Vm().HasRecentFolders());
    // Loading again shows that the removal was saved and not just made in memory.
    EXPECT_TRUE(AppSettings::Load().RecentFolders.empty());
}

TEST_F(RecentFoldersTest, ForgettingAnEntryThatAScanReplacedKeepsTheNewEntry) {
    Vm().RememberRecent(QStringLiteral("/a/one"), false, 1);
    Vm().RememberRecent(QStringLiteral("/a/two"), false, 2);
    Vm().RefreshRecentFolders();
    // "/a/two" was remembered later and holds row 0, so the older entry is in row 1.
    RecentFolderItem* stale = Item(1); // "/a/one"
    // Replaces the saved entry, since a trailing slash does not make another folder. The model is
    // not refreshed, so the row still shows the earlier scan.
    Vm().RememberRecent(QStringLiteral("/a/one/"), true, 3);
    Vm().ForgetRecent(stale);
    const AppSettings saved = AppSettings::Load();
    ASSERT_EQ(saved.RecentFolders.size(), 2u);
    EXPECT_EQ(saved.RecentFolders[0].Path, "/a/one/");
    EXPECT_EQ(saved.RecentFolders[1].Path, "/a/two");
    // The model had two rows and lost the stale one. The new "/a/one/" entry would appear after
    // the next refresh.
    EXPECT_EQ(Vm().RecentFolders()->Count(), 1);
}

TEST_F(RecentFoldersTest, AScanThatFindsFramesIsRemembered) {
    const std::string night = m_folder.string();
    m_fake.Files = {night + "/a.fits", night + "/b.fits"};
    Vm().SetFolderPath(QString::fromStdString(night));
    Vm().SetScanSubfolders(true);
    RunTask(Vm().ScanAsync());
    Vm().StopScanWorkers();
    const AppSettings saved = AppSettings::Load();
    ASSERT_EQ(saved.RecentFolders.size(), 1u);
    EXPECT_EQ(saved.RecentFolders[0].Path, night);
    EXPECT_EQ(saved.RecentFolders[0].Frames, 2);
    EXPECT_TRUE(saved.RecentFolders[0].Subfolders);
}

// ---- Opening an entry ----

TEST_F(RecentFoldersTest, OpeningLoadsTheFoldersAndSubfolderSwitch) {
    const std::string night = m_folder.string();
    Vm().Settings().RecentFolders = {Entry(night, 3, false)};
    Vm().RefreshRecentFolders();
    Vm().OpenRecent(Item(0));
    EXPECT_EQ(Vm().FolderPath(), QString::fromStdString(night));
    EXPECT_FALSE(Vm().ScanSubfolders());
    // The entry's switch is written to the saved settings as well as set in the view model.
    EXPECT_FALSE(AppSettings::Load().ScanSubfolders);
    EXPECT_EQ(Vm().StatusText(), QStringLiteral("Ready to scan - press Scan (Ctrl+Enter)."));
    EXPECT_FALSE(Vm().IsError());
    // Opening an entry fills in the folders but does not start a scan.
    EXPECT_FALSE(Vm().IsRunning());
}

TEST_F(RecentFoldersTest, OpeningAnEntryWithMissingFoldersLoadsItAndSaysSoInRed) {
    const std::string night = m_folder.string();
    const std::string gone = (Home().Root() / "gone").string();
    const std::string alsoGone = (Home().Root() / "also gone").string();
    // The existing folder stands between the two missing ones, so the message has to pick out the
    // missing paths and keep their order.
    Vm().Settings().RecentFolders = {Entry(gone + "; " + night + "; " + alsoGone, 3, true)};
    Vm().RefreshRecentFolders();
    Vm().OpenRecent(Item(0));
    // The whole list is loaded, missing folders included, and is not cut down to the folder that
    // exists.
    EXPECT_EQ(Vm().FolderPath(), QString::fromStdString(gone + "; " + night + "; " + alsoGone));
    EXPECT_EQ(Vm().StatusText(), QString::fromStdString("Folder not found: " + gone + "; " + alsoGone +
                                                        " - is the drive connected?"));
    EXPECT_TRUE(Vm().IsError());
    EXPECT_EQ(Vm().StatusBrush(), MainViewModel::ErrorBrush);
}

// ---- Folders from the picker ----

struct PickCase {
    const char* Name;
    const char* Before;
    // Decides whether the status also tells that subfolders were turned off. The switch ends up
    // off in either case.
    bool SubfoldersBefore;
    std::vector<const char*> Picked;
    const char* After;
    const char* Status;
};

class ApplyPickedTest : public RecentFoldersTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(ApplyPickedTest, AddsThePickedFoldersAndTurnsSubfoldersOff) {
    const PickCase& c = GetParam();
    // Picked folders are added to the present path and do not replace it, so the starting text has
    // to be set first.
    Vm().SetFolderPath(QString::fromUtf8(c.Before));
    Vm().SetScanSubfolders(c.SubfoldersBefore);
    QStringList picked;
    for (const char* folder : c.Picked)
        picked << QString::fromUtf8(folder);
    Vm().ApplyPickedFolders(picked);
    EXPECT_EQ(Vm().FolderPath(), QString::fromUtf8(c.After));
    EXPECT_FALSE(Vm().ScanSubfolders());
    EXPECT_EQ(Vm().StatusText(), QString::fromUtf8(c.Status));
    EXPECT_FALSE(Vm().IsError());
}

// In the second case /n/b is already there and is dropped, while /n/c and /n/C both stay, which
// makes four folders. Case counts here, unlike in the remembered list, where /A/TWO/ matches
// /a/two. The joined text uses "; " even though the starting text had no space.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyPickedTest,
    ::testing::Values(
        PickCase{"OneIntoNothing", "", false, {"/n/a"}, "/n/a", "1 folders ready to scan."},
        PickCase{"AddedWithDuplicatesDropped", "/n/a;/n/b", true, {"/n/b", "/n/c", "/n/C"},
                 "/n/a; /n/b; /n/c; /n/C",
                 "4 folders ready to scan. Subfolders turned off so only the ticked folders are scanned."}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vantorel::testing
