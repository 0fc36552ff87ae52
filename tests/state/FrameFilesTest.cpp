/*
 * Checks which file names count as image frames, how a text with several folders is split and
 * compared, how the list of recent folders is kept, and how folders are listed. The name checks
 * work on path texts alone, so their files need not exist. The listing tests build a real tree,
 * with frames, other files and a link back to its root, and compare what comes out with the full
 * expected paths. The switch for raw files is shared by the whole process, so a test that turns it
 * on must turn it off again. Where root rights would hide a permission error, the listing runs in
 * a child process that has given them up.
 */
#include "state/FrameFiles.h"

#include "TempHome.h"
#include "common/Errors.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using namespace vantorel;
using vantorel::testing::TempHome;
using vantorel::testing::WriteTestFile;

namespace fs = std::filesystem;

namespace {

// Used by two tables: one asks whether the name is a frame, the other whether it is a processing
// product.
struct NameCase {
    const char* name;
    bool expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest accepts only letters, digits and underscores in test names, so other characters are
// replaced. The index keeps names apart that become equal this way: "M31_Light_001.FIT" as the
// first row turns into "M31_Light_001_FIT_0".
std::string CaseName(const ::testing::TestParamInfo<NameCase>& info) {
    std::string name;
    // std::isalnum is undefined for negative values, which a plain char above 127 may have. Hence
    // the cast.
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + "_" + std::to_string(info.index);
}

class IsFitsFileTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsFitsFileTest, LooksAtTheExtension) {
    EXPECT_EQ(FrameFiles::IsFitsFile(std::string("/data/night/") + GetParam().name), GetParam().expected);
}

// The text after the last dot decides, in upper or lower case: "frame.fits.bak" fails and
// "frame.Xisf" passes. The dot is required, so "fits" alone is no frame, but nothing has to stand
// before it, so ".fits" is one.
INSTANTIATE_TEST_SUITE_P(Cases, IsFitsFileTest,
                         ::testing::Values(NameCase{"M31_Light_001.FIT", true}, NameCase{"frame.Xisf", true},
                                           NameCase{"frame.fits", true}, NameCase{"frame.fts", true},
                                           NameCase{"frame.fits.bak", false}, NameCase{"notes.txt", false},
                                           NameCase{"IMG_0001.CR2", false}, NameCase{"fits", false},
                                           NameCase{"frame.", false}, NameCase{".fits", true},
                                           NameCase{"frame.fitsx", false}),
                         CaseName);

TEST(FrameFiles, RawFilesAreFramesOnlyWhileTheSwitchIsOn) {
    // Stops the test at once if the switch is already on, because the next check would then mean
    // nothing.
    ASSERT_FALSE(FrameFiles::IncludeRawFiles);
    EXPECT_FALSE(FrameFiles::IsFitsFile("/data/IMG_0001.CR2"));
    FrameFiles::IncludeRawFiles = true;
    EXPECT_TRUE(FrameFiles::IsFitsFile("/data/IMG_0001.CR2"));
    EXPECT_TRUE(FrameFiles::IsFitsFile("/data/frame.nef"));
    EXPECT_FALSE(FrameFiles::IsFitsFile("/data/notes.txt"));
    // The switch is static, and a value left on would turn the raw file row of the table above to
    // true. The EXPECT checks before this line do not leave the test, so it is reached even when
    // one fails.
    FrameFiles::IncludeRawFiles = false;
}

TEST(FrameFiles, FolderNamesDoNotMakeFrames) {
    // The last dot of the path lies in a folder name here. A search over the whole path would take
    // "fits/notes" for the extension.
    EXPECT_FALSE(FrameFiles::IsFitsFile("/data/night.fits/notes"));
}

class IsProcessingProductTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IsProcessingProductTest, LooksAtTheName) {
    // The folder name itself begins like a product name. The rows that expect false show that the
    // folder plays no part.
    EXPECT_EQ(FrameFiles::IsProcessingProduct(std::string("/data/Pp_dir/") + GetParam().name), GetParam().expected);
    // Being the exact opposite holds for this table because all its names have a frame extension.
    // A text file would be neither a product nor scannable.
    EXPECT_EQ(FrameFiles::IsScannableFrame(std::string("/data/") + GetParam().name), !GetParam().expected);
}

// Some marks count only at the start and others anywhere: "pp_M31" and "r_pp_M31" are products
// while "xpp_M31" is not, but "my_masterpiece" is one because it contains "master". Case is
// ignored, as "Mb-ha" shows. "mdx-1" and "bp-1" are near misses that must stay frames.
INSTANTIATE_TEST_SUITE_P(Cases, IsProcessingProductTest,
                         ::testing::Values(NameCase{"pp_M31.fits", true}, NameCase{"r_pp_M31.fits", true},
                                           NameCase{"bkg_x.fit", true}, NameCase{"M31_stacked.fits", true},
                                           NameCase{"MasterDark_300s.xisf", true}, NameCase{"bpm-map.fits", true},
                                           NameCase{"mdf-1.fits", true}, NameCase{"Mb-ha.fits", true},
                                           NameCase{"M31-Session_1.fits", true}, NameCase{"my_masterpiece.fits", true},
                                           NameCase{"mdx-1.fits", false}, NameCase{"bp-1.fits", false},
                                           NameCase{"M31_Light_001.fits", false}, NameCase{"xpp_M31.fits", false}),
                         CaseName);

TEST(FrameFiles, SplitFoldersTrimsDropsEmptyPiecesAndExactDuplicates) {
    // The pieces are D:\A, a blank, D:\B, an empty one and D:\A again. The blank and empty ones
    // are dropped and the repeat is removed, leaving the two folders in the order in which they
    // first appear.
    EXPECT_EQ(FrameFiles::SplitFolders("D:\\A; ;D:\\B;\nD:\\A"), (std::vector<std::string>{"D:\\A", "D:\\B"}));
    // Duplicates are compared exactly here, so another case makes another folder. SameFolders is
    // the looser comparison.
    EXPECT_EQ(FrameFiles::SplitFolders("D:\\A;d:\\a"), (std::vector<std::string>{"D:\\A", "d:\\a"}));
    EXPECT_EQ(FrameFiles::SplitFolders("  /a/b \r\n\t/c  "), (std::vector<std::string>{"/a/b", "/c"}));
    EXPECT_TRUE(FrameFiles::SplitFolders("").empty());
    EXPECT_TRUE(FrameFiles::SplitFolders(";;\n ;").empty());
}

// Two folder lists as a user might type them, and whether they mean the same set. The name serves
// only as the end of the test's name.
struct SameCase {
    const char* name;
    const char* a;
    const char* b;
    bool expected;
};

void PrintTo(const SameCase& c, std::ostream* os) {
    *os << c.a << " vs " << c.b;
}

class SameFoldersTest : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameFoldersTest, ComparesFolderLists) {
    EXPECT_EQ(FrameFiles::SameFolders(GetParam().a, GetParam().b), GetParam().expected);
    // The comparison must not depend on which list comes first, so each row is checked both ways.
    EXPECT_EQ(FrameFiles::SameFolders(GetParam().b, GetParam().a), GetParam().expected);
}

// Order, case and a trailing separator do not matter, and case is ignored beyond ASCII as well. A
// root keeps its separator, so "C:\" and "C:" differ. The number of entries counts: "D:\A;d:\a"
// holds two, because splitting keeps both spellings, and so differs from the single "D:\A".
INSTANTIATE_TEST_SUITE_P(
    Cases, SameFoldersTest,
    ::testing::Values(SameCase{"CaseOrderAndSeparator", "D:\\Night1;D:\\Night2", "d:\\night2\\ ; d:\\night1", true},
                      SameCase{"RepeatedWithOtherCase", "D:\\A;d:\\a", "D:\\A", false},
                      SameCase{"EmptyAndSeparators", "", " ; \n", true},
                      SameCase{"DriveRootKeepsSeparator", "C:\\", "C:", false}, SameCase{"UnixRoot", "/", "/", true},
                      SameCase{"UnixTrailingSlash", "/data/M31/", "/DATA/m31", true},
                      SameCase{"NonAsciiCase", "/data/\xC3\xA9t\xC3\xA9", "/data/\xC3\x89T\xC3\x89", true},
                      SameCase{"DifferentFolders", "/data/a", "/data/b", false},
                      SameCase{"DifferentCounts", "/a;/b", "/a", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameFiles, RememberRecentMovesASameListToTheFront) {
    std::vector<RecentFolder> list;
    for (int i = 0; i < 5; ++i)
        list.push_back({"D:\\Night" + std::to_string(i), false, DateTime(), i});
    // The list is now Night0, Night1, the pair Night1 with Night2, Night3 and Night4. The call
    // below names the same pair in another order and case, so the pair is taken out and put first.
    // Night1 alone is a different list and stays.
    list[2].Path = "D:\\Night1;D:\\Night2";
    const DateTime before = DateTime::Now();
    FrameFiles::RememberRecent(list, "d:\\night2\\;d:\\NIGHT1", true, 99);
    ASSERT_EQ(list.size(), 5u);
    // The new spelling replaces the stored one, along with the frame count, the subfolder flag and
    // the time.
    EXPECT_EQ(list[0].Path, "d:\\night2\\;d:\\NIGHT1");
    EXPECT_EQ(list[0].Frames, 99);
    EXPECT_TRUE(list[0].Subfolders);
    EXPECT_EQ(list[0].Scanned.Kind(), DateTimeKind::Local);
    EXPECT_GE(list[0].Scanned.Ticks(), before.Ticks());
    EXPECT_EQ(list[1].Path, "D:\\Night0");
    EXPECT_EQ(list[2].Path, "D:\\Night1");
    EXPECT_EQ(list[3].Path, "D:\\Night3");
}

TEST(FrameFiles, RememberRecentKeepsTwelve) {
    std::vector<RecentFolder> list;
    // Each call puts its folder at the front, so after the loop /night/11 is first and /night/0
    // last. The thirteenth folder then pushes out /night/0.
    for (int i = 0; i < 12; ++i)
        FrameFiles::RememberRecent(list, "/night/" + std::to_string(i), false, i);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.back().Path, "/night/0");
    FrameFiles::RememberRecent(list, "/night/12", false, 12);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.front().Path, "/night/12");
    EXPECT_EQ(list.back().Path, "/night/1");
    // An entry without a path (hand-edited file) counts as the empty text and is kept.
    list.back().Path.reset();
    // Folder 5 is already in the list and merely moves to the front. Nothing has to be dropped, so
    // the entry without a path keeps its place at the end.
    FrameFiles::RememberRecent(list, "/night/5", false, 5);
    EXPECT_EQ(list.size(), 12u);
    EXPECT_FALSE(list.back().Path);
}

// A generated night: frames, products, hidden files, other files and subfolders.
class FrameFilesListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_home.Root() / "night";
        // Of these eleven files nine are frames by extension: six at the top, one each in sub,
        // sub/deep and other. The counts in the tests below rest on this.
        for (const char* name : {"a.fits", "B.FIT", "notes.txt", ".hidden.fits", "pp_a.fits", "M31.fits", "m31.fits",
                                 "sub/c.xisf", "sub/deep/d.fts", "sub/deep/e.txt", "other/f.fits"})
            WriteTestFile(m_root / name, "x");
        // Points back to the root. A recursive listing that followed links would go round in a
        // circle or return files under a second path, so a count of nine also shows that the link
        // is not entered.
        fs::create_directory_symlink(m_root, m_root / "sub" / "loop");
    }

    // The order of entries within a folder is up to the file system, so tests on content compare
    // sorted copies.
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string P(const std::string& relative) const { return (m_root / relative).string(); }

    TempHome m_home;
    fs::path m_root;
};

TEST_F(FrameFilesListTest, ListsTheFramesOfOneFolder) {
    const auto files = FrameFiles::List({m_root.string()}, false);
    // Hidden files and products such as pp_a.fits are listed too. List goes by the extension, and
    // leaving out products is the task of a separate check.
    EXPECT_EQ(Sorted(files),
              Sorted({P(".hidden.fits"), P("B.FIT"), P("M31.fits"), P("a.fits"), P("m31.fits"), P("pp_a.fits")}));
}

TEST_F(FrameFilesListTest, RecursiveListingPutsAFoldersFilesBeforeItsSubfolders) {
    const auto files = FrameFiles::List({m_root.string()}, true);
    EXPECT_EQ(files.size(), 9u);
    EXPECT_EQ(Sorted(files), Sorted({P(".hidden.fits"), P("B.FIT"), P("M31.fits"), P("a.fits"), P("m31.fits"),
                                     P("pp_a.fits"), P("sub/c.xisf"), P("sub/deep/d.fts"), P("other/f.fits")}));
    // Gives the index in the unsorted result, because here the order is what is being tested.
    const auto position = [&](const std::string& p) {
        return std::find(files.begin(), files.end(), p) - files.begin();
    };
    EXPECT_LT(position(P("a.fits")), position(P("sub/c.xisf")));
    EXPECT_LT(position(P("sub/c.xisf")), position(P("sub/deep/d.fts")));
}

TEST_F(FrameFilesListTest, ListsEachFileOnceWhateverTheFoldersOverlap) {
    // The same root twice, once with a trailing slash, and a folder inside it. The result must
    // equal that of the root alone, in order as well as in number.
    const auto twice = FrameFiles::List({m_root.string(), m_root.string() + "/", (m_root / "sub").string()}, true);
    EXPECT_EQ(twice.size(), 9u);
    EXPECT_EQ(twice, FrameFiles::List({m_root.string()}, true));
    // Another spelling of the same folder.
    const auto spelled = FrameFiles::List({(m_root / "sub" / "..").string(), m_root.string()}, false);
    EXPECT_EQ(spelled.size(), 6u);
    // The path is tidied before it is used, so the results do not carry the detour through
    // "sub/..".
    EXPECT_EQ(spelled.front().find(".."), std::string::npos);
}

TEST_F(FrameFilesListTest, KeepsPathsThatDifferOnlyInCaseOnThisSystem) {
    const auto files = FrameFiles::List({m_root.string()}, false);
    // Where the file system ignores case, both writes in SetUp reach one file and only one of the
    // spellings can be found.
    const bool both = std::count(files.begin(), files.end(), P("M31.fits")) == 1 &&
                      std::count(files.begin(), files.end(), P("m31.fits")) == 1;
    EXPECT_EQ(both, !FrameFiles::FileSystemIgnoresCase);
}

TEST_F(FrameFilesListTest, CancelledListingReturnsWhatItHas) {
    std::stop_source source;
    source.request_stop();
    // A stop requested beforehand gives an empty result and no exception.
    EXPECT_TRUE(FrameFiles::List({m_root.string()}, true, source.get_token()).empty());

    std::stop_source later;
    int taken = 0;
    // The stop comes during the third call of the predicate, and that file is no longer added. At
    // most two came before it, possibly fewer, since the predicate is also asked about files that
    // are not frames.
    const auto files =
        FrameFiles::List({m_root.string()}, false, later.get_token(), [&](const std::string&, const std::string&) {
            if (++taken == 3)
                later.request_stop();
            return false;
        });
    EXPECT_LE(files.size(), 2u);
}

TEST_F(FrameFilesListTest, SkipPredicateSeesTheEnumeratedPathAndTheFolder) {
    std::vector<std::pair<std::string, std::string>> seen;
    const auto files =
        FrameFiles::List({m_root.string()}, true, {}, [&](const std::string& path, const std::string& folder) {
            seen.emplace_back(path, folder);
            // Matches both a.fits and pp_a.fits, so seven of the nine frames are left.
            return path.ends_with("a.fits");
        });
    EXPECT_EQ(std::count(files.begin(), files.end(), P("a.fits")), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), P("pp_a.fits")), 0);
    EXPECT_EQ(files.size(), 7u);
    ASSERT_FALSE(seen.empty());
    for (const auto& [path, folder] : seen)
        EXPECT_EQ(folder, m_root.string());
    // The predicate is asked before the extension is looked at, so it sees a text file as well.
    EXPECT_NE(std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == P("sub/deep/e.txt"); }),
              seen.end());
}

TEST_F(FrameFilesListTest, AMissingFolderFailsTheListing) {
    try {
        // The first folder is fine, but one missing folder fails the whole call. Returning only
        // part of the frames would look like a complete result.
        FrameFiles::List({m_root.string(), (m_root / "missing").string()}, false);
        FAIL() << "no failure";
    } catch (const IOException& e) {
        EXPECT_EQ(std::string(e.what()), "Could not find a part of the path '" + P("missing") + "'.");
    }
}

// Runs `body` as an unprivileged user in a child process (root reads every folder whatever its permissions);
// returns the child's report.
std::string RunUnprivileged(const std::function<std::string()>& body) {
    // Without root rights the permissions already apply, so the body can run in this process.
    if (geteuid() != 0)
        return body();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string report;
        // The order matters: once the user ID is given up, the process may no longer change its
        // groups.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            report = "could not drop privileges";
        else
            report = body();
        [[maybe_unused]] const auto written = write(pipeFds[1], report.data(), report.size());
        // Ends the child before it can return into the test and run the rest a second time.
        _exit(0);
    }
    // While the parent still holds a writing end, the read loop would never see the end of the
    // data.
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    // Reads to the end before waiting for the child. With a report larger than the pipe's buffer,
    // waiting first would leave both processes blocked.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return report;
}

TEST_F(FrameFilesListTest, AnUnreadableFolderFailsTheListingInsteadOfBeingSkipped) {
    // The unprivileged user must reach the tree; only the locked folder is closed to it.
    fs::permissions(m_home.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    WriteTestFile(m_root / "locked" / "hidden-frame.fits", "x");
    // Removes all rights, so an ordinary user can see the folder's name but cannot list what is
    // inside.
    fs::permissions(m_root / "locked", fs::perms::none);
    // Results and exceptions cannot cross from the child process, so both are turned into text
    // there and compared as text here.
    const auto list = [&](bool recursive) {
        return RunUnprivileged([&]() -> std::string {
            try {
                return "listed " + std::to_string(FrameFiles::List({m_root.string()}, recursive).size());
            } catch (const IOException& e) {
                return std::string("IOException: ") + e.what();
            } catch (const std::exception& e) {
                return std::string("other: ") + e.what();
            }
        });
    };
    EXPECT_EQ(list(true), "IOException: Access to the path '" + P("locked") + "' is denied.");
    EXPECT_EQ(list(false), "listed 6"); // the folder itself is readable and its subfolders are not entered
    // Restores access, so that an ordinary user can delete the tree afterwards. The checks above
    // do not leave the test when they fail, so this is still reached.
    fs::permissions(m_root / "locked", fs::perms::owner_all);
}

} // namespace
