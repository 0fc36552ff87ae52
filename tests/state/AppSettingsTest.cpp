/*
 * Runs the settings object against real files in a temporary home, so loading and saving go
 * through the same uploader.json the program would use there. The tests share one expected text,
 * kDefaultFile, as the reference for a fresh object, for a file that was discarded and for the
 * first save. Most of them follow the same path: put a text on disk, load it, change or save the
 * object, then read the file back and compare bytes. A discarded file has effects in two steps,
 * since the load falls back to the defaults and the following save keeps the old text beside the
 * new file. The last two tests cover the file writer on its own and the choice of the interface
 * scale.
 */
#include "state/AppSettings.h"

#include "TempHome.h"
#include "common/Errors.h"
#include "state/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>

using namespace vantorel;
using vantorel::testing::ReadTestFile;
using vantorel::testing::TempHome;
using vantorel::testing::WriteTestFile;

namespace {

// Compared byte for byte, so it also fixes the order of the keys, the two-space indent, the
// missing line break after the closing brace and the form of whole numbers (a scale of 1.0 is
// written as 1). A new setting or another default has to be entered here at the matching position,
// or the tests that use ExpectDefaults fail.
const std::string kDefaultFile = "{\n"
                                 "  \"Width\": 1280,\n"
                                 "  \"Height\": 800,\n"
                                 "  \"X\": null,\n"
                                 "  \"Y\": null,\n"
                                 "  \"Maximized\": false,\n"
                                 "  \"UiScale\": 1,\n"
                                 "  \"UiScalePicked\": false,\n"
                                 "  \"ShowWelcome\": true,\n"
                                 "  \"ShowGettingStarted\": true,\n"
                                 "  \"ScanSubfolders\": true,\n"
                                 "  \"MeasureStars\": true,\n"
                                 "  \"KeepScans\": true,\n"
                                 "  \"AskForSessionFiles\": true,\n"
                                 "  \"NinaSessionFolders\": [],\n"
                                 "  \"RecentFolders\": [],\n"
                                 "  \"MultiFolderRoot\": null,\n"
                                 "  \"RejectedSubfolder\": \"rejected\",\n"
                                 "  \"TargetOverrides\": {},\n"
                                 "  \"GearEquipment\": {}\n"
                                 "}";

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone rule spelled out in full needs no zone database: one hour ahead of UTC in winter,
        // two from the last Sunday of March to the last Sunday of October. The offsets expected in
        // the round trip test follow from it: 12 October gets +02:00 and 2 January gets +01:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // The C library takes over a changed TZ for certain only after this call.
        tzset();
    }
    std::filesystem::path File() const { return m_home.ConfigFolder() / "uploader.json"; }
    // Being a member, it exists before SetUp runs and lasts until the test is over. GoogleTest
    // builds a new fixture for each test, so no settings file passes from one test to the next.
    TempHome m_home;
};

// The JSON comparison covers all written keys at once. The field checks after it make sure that
// the values in memory agree with that text, above all for the optional ones, where an absent
// value appears as null.
void ExpectDefaults(const AppSettings& s) {
    EXPECT_EQ(s.ToJson(), kDefaultFile);
    EXPECT_EQ(s.Width, 1280);
    EXPECT_EQ(s.Height, 800);
    EXPECT_FALSE(s.X);
    EXPECT_FALSE(s.MultiFolderRoot);
    EXPECT_EQ(s.RejectedSubfolder, "rejected");
    EXPECT_FALSE(s.UiScalePicked);
}

TEST_F(AppSettingsTest, NoFileGivesTheDefaults) {
    const AppSettings s = AppSettings::Load();
    ExpectDefaults(s);
    EXPECT_TRUE(s.ShowWelcome && s.ShowGettingStarted && s.ScanSubfolders && s.MeasureStars && s.KeepScans &&
                s.AskForSessionFiles);
    EXPECT_FALSE(s.Maximized);
    EXPECT_TRUE(s.NinaSessionFolders.empty() && s.RecentFolders.empty() && s.TargetOverrides.Empty() &&
                s.GearEquipment.Empty());
}

TEST_F(AppSettingsTest, SavingTheDefaultsWritesEveryKeyInOrderWithoutByteOrderMark) {
    AppSettings s;
    s.Save();
    EXPECT_EQ(ReadTestFile(File()), kDefaultFile);
    EXPECT_EQ(AppSettings::FilePath(), File().string());
}

// Gives each setting a value other than its default, so a key that is not written or not read back
// shows up as a difference.
TEST_F(AppSettingsTest, EveryFieldRoundTrips) {
    AppSettings s;
    s.Width = 1920.5;
    s.Height = 1080;
    // Quarters and halves are exact in binary, which is why the loaded value can be compared with
    // plain equality further down.
    s.X = -12.25;
    s.Y = 0;
    s.Maximized = true;
    s.UiScale = 1.25;
    s.UiScalePicked = true;
    s.ShowWelcome = false;
    s.ShowGettingStarted = false;
    s.ScanSubfolders = false;
    s.MeasureStars = false;
    s.KeepScans = false;
    s.AskForSessionFiles = false;
    s.NinaSessionFolders = {"D:\\NINA\\Sessions", "/home/u/Pl\xC3\xA9iades"};
    // One entry can stand for several folders, joined by a semicolon. The 1'234'567 is a count of
    // ticks of 100 nanoseconds, so it must come out as the seven digits .1234567 after the
    // seconds.
    s.RecentFolders.push_back({"D:\\Night1;D:\\Night2", true,
                               DateTime::FromParts(2026, 10, 12, 20, 47, 14, 1'234'567, DateTimeKind::Local), 812});
    s.RecentFolders.push_back(
        {"/data/m31", false, DateTime::FromParts(2026, 1, 2, 3, 4, 5, 0, DateTimeKind::Local), 3});
    s.MultiFolderRoot = "E:\\";
    s.RejectedSubfolder = "bad";
    // Set in reverse alphabetical order, to show that the file keeps the order of insertion and
    // does not sort the keys.
    s.TargetOverrides.Set("zeta", "M 31 <core>");
    s.TargetOverrides.Set("alpha", "NGC 7000");
    // This is 2^53 + 1, the first whole number a double cannot hold. If the value passed through a
    // double on its way out or in, it would come back as 9007199254740992.
    s.GearEquipment.Set("ASI2600|RedCat51", 9007199254740993);
    s.GearEquipment.Set("asi2600|redcat51", -1);
    s.Save();

    const std::string text = ReadTestFile(File());
    EXPECT_NE(text.find("\"D:\\\\NINA\\\\Sessions\""), std::string::npos) << text;
    // The two UTF-8 bytes C3 A9 become one escape with capital hex digits, so letters outside
    // ASCII do not appear raw in the file.
    EXPECT_NE(text.find("Pl\\u00E9iades"), std::string::npos) << text;
    // The offset's plus sign is one of the escaped characters.
    EXPECT_NE(text.find("\"Scanned\": \"2026-10-12T20:47:14.1234567\\u002B02:00\""), std::string::npos) << text;
    // With no ticks in the time, the fraction is left out entirely and not written as zeros.
    EXPECT_NE(text.find("\"Scanned\": \"2026-01-02T03:04:05\\u002B01:00\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"M 31 \\u003Ccore\\u003E\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"zeta\""), text.find("\"alpha\""));
    EXPECT_NE(text.find("\"ASI2600|RedCat51\": 9007199254740993"), std::string::npos) << text;

    const AppSettings back = AppSettings::Load();
    // Writing the loaded object again must give the same text. This covers the fields that are not
    // compared one by one below.
    EXPECT_EQ(back.ToJson(), text);
    ASSERT_EQ(back.RecentFolders.size(), 2u);
    EXPECT_EQ(back.RecentFolders[0], s.RecentFolders[0]);
    EXPECT_EQ(back.RecentFolders[0].Scanned.Kind(), DateTimeKind::Local);
    EXPECT_EQ(back.GearEquipment.Size(), 2u); // keys compare case-sensitively
    EXPECT_EQ(*back.GearEquipment.Find("ASI2600|RedCat51"), 9007199254740993);
    EXPECT_EQ(back.X, -12.25);
}

// One file text and what loading it must give. The name becomes the end of the test's name, so it
// has to be unique and made of letters, digits or underscores.
struct LoadCase {
    const char* name;
    std::string file;
    // Expected: the defaults (a discarded or null file) or the given UiScale and UiScalePicked.
    bool defaults;
    // This value and the next are read only when defaults is false. In the other rows they are
    // fillers.
    double uiScale;
    bool uiScalePicked;
    bool keptAsBad; // the next save keeps the file as uploader.json.bad
};

// GoogleTest finds this overload by the argument's type and prints the short name in place of the
// raw bytes of the structure.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class AppSettingsLoadTest : public AppSettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(AppSettingsLoadTest, LoadsOrFallsBackToTheDefaults) {
    const LoadCase& c = GetParam();
    WriteTestFile(File(), c.file);
    AppSettings s = AppSettings::Load();
    if (c.defaults) {
        ExpectDefaults(s);
    } else {
        EXPECT_EQ(s.UiScale, c.uiScale);
        EXPECT_EQ(s.UiScalePicked, c.uiScalePicked);
    }
    // The check for the .bad file comes after this call because it is the save, not the load, that
    // keeps a discarded text.
    s.Save();
    const auto bad = m_home.ConfigFolder() / "uploader.json.bad";
    EXPECT_EQ(std::filesystem::exists(bad), c.keptAsBad);
    if (c.keptAsBad) {
        EXPECT_EQ(ReadTestFile(bad), c.file);
    }
    // Holds for good and discarded files alike: after a save the main file is exactly the object's
    // current text.
    EXPECT_EQ(ReadTestFile(File()), s.ToJson());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsLoadTest,
    ::testing::Values(
        LoadCase{"OnlyUiScale", "{\"UiScale\": 1.5}", false, 1.5, true, false},
        LoadCase{"ScaleOneStaysUnpicked", "{\"UiScale\": 1, \"UiScalePicked\": false}", false, 1.0, false, false},
        LoadCase{"PickedFlagKept", "{\"UiScalePicked\": true}", false, 1.0, true, false},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"UiScale\": 2}", false, 2.0, true, false},
        LoadCase{"UnknownKeysIgnored", "{\"Bogus\": [1, {\"x\": null}], \"UiScale\": 1.25}", false, 1.25, true, false},
        LoadCase{"TopLevelNull", "null", true, 1.0, false, false},
        LoadCase{"NullWidth", "{\"Width\": null}", true, 1.0, false, true},
        LoadCase{"QuotedNumber", "{\"Width\": \"1280\"}", true, 1.0, false, true},
        LoadCase{"TrailingComma", "{\"Width\": 1280,}", true, 1.0, false, true},
        LoadCase{"Comment", "{\"Width\": 1280 // wide\n}", true, 1.0, false, true},
        LoadCase{"NotJson", "Width=1280", true, 1.0, false, true}, LoadCase{"Empty", "", true, 1.0, false, true},
        LoadCase{"TopLevelArray", "[]", true, 1.0, false, true},
        LoadCase{"NullBoolean", "{\"Maximized\": null}", true, 1.0, false, true},
        LoadCase{"FractionalFrames", "{\"RecentFolders\": [{\"Frames\": 1.5}]}", true, 1.0, false, true},
        LoadCase{"BadDate", "{\"RecentFolders\": [{\"Scanned\": \"last night\"}]}", true, 1.0, false, true},
        LoadCase{"QuotedEquipmentId", "{\"GearEquipment\": {\"rig\": \"5\"}}", true, 1.0, false, true},
        LoadCase{"ListForText", "{\"MultiFolderRoot\": []}", true, 1.0, false, true},
        LoadCase{"KeysAreCaseSensitive", "{\"uiscale\": 3}", false, 1.0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Null is accepted for texts and lists, unlike for numbers and booleans, where it discards the
// file. A null text stays null and so replaces the default "rejected", and a null list or map is
// read as an empty one.
TEST_F(AppSettingsTest, NullsForTextsAndListsAndUnknownKeysDisappearAtTheNextSave) {
    WriteTestFile(File(), "{\"MultiFolderRoot\": \"E:\\\\Astro\", \"RejectedSubfolder\": null, \"NinaSessionFolders\": "
                          "null, \"TargetOverrides\": null, \"Extra\": 1, \"RecentFolders\": [{\"Path\": null}]}");
    AppSettings s = AppSettings::Load();
    EXPECT_EQ(s.MultiFolderRoot, "E:\\Astro");
    EXPECT_FALSE(s.RejectedSubfolder);
    EXPECT_TRUE(s.NinaSessionFolders.empty());
    ASSERT_EQ(s.RecentFolders.size(), 1u);
    EXPECT_FALSE(s.RecentFolders[0].Path);
    s.Save();
    const std::string text = ReadTestFile(File());
    EXPECT_EQ(text.find("Extra"), std::string::npos);
    EXPECT_NE(text.find("\"RejectedSubfolder\": null"), std::string::npos);
    EXPECT_NE(text.find("\"Path\": null"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_home.ConfigFolder() / "uploader.json.bad"));
}

TEST_F(AppSettingsTest, SavingANumberThatIsNotFiniteChangesNothingOnDisk) {
    AppSettings s;
    s.Width = 1000;
    s.Save();
    const std::string before = ReadTestFile(File());
    // JSON has no form for NaN or infinity, so this save must give up before it touches the
    // existing file.
    s.Width = std::numeric_limits<double>::quiet_NaN();
    s.Save();
    EXPECT_EQ(ReadTestFile(File()), before);
    // Puts the width back to a finite number, so that the infinite X alone is the reason for the
    // second refusal.
    s.Width = 1000;
    s.X = std::numeric_limits<double>::infinity();
    s.Save();
    EXPECT_EQ(ReadTestFile(File()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home.ConfigFolder()),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left
}

TEST_F(AppSettingsTest, ADiscardedFileReplacesAnOlderKeptOneAndIsKeptOnlyOnce) {
    WriteTestFile(m_home.ConfigFolder() / "uploader.json.bad", "older");
    WriteTestFile(File(), "{broken");
    AppSettings s = AppSettings::Load();
    // By now "{broken" has been discarded. The first save moves it over "older", and the second
    // must leave it there, since the main file then holds valid settings.
    s.Width = 900;
    s.Save();
    EXPECT_EQ(ReadTestFile(m_home.ConfigFolder() / "uploader.json.bad"), "{broken");
    s.Width = 901;
    s.Save(); // the kept file is not replaced by the good one
    EXPECT_EQ(ReadTestFile(m_home.ConfigFolder() / "uploader.json.bad"), "{broken");
    EXPECT_EQ(AppSettings::Load().Width, 901);
}

TEST_F(AppSettingsTest, SaveReplacesTheFileByRenameNotInPlace) {
    AppSettings s;
    s.Save();
    struct stat first {};
    ASSERT_EQ(stat(File().c_str(), &first), 0);
    s.Width = 640;
    s.Save();
    struct stat second {};
    ASSERT_EQ(stat(File().c_str(), &second), 0);
    // While the new file is written beside the old one, both exist at once and cannot share an
    // inode number. A write in place would have kept the number.
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(AppSettings::Load().Width, 640);
}

TEST_F(AppSettingsTest, ASaveThatCannotWriteIsSilentAndKeepsTheOldFile) {
    AppSettings s;
    s.Save();
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::remove(File());
    std::filesystem::create_directories(File());
    s.Width = 10;
    EXPECT_NO_THROW(s.Save());
    EXPECT_TRUE(std::filesystem::is_directory(File()));
    // The failed save does not roll back the object, so the change is still there for a later
    // attempt.
    EXPECT_EQ(s.Width, 10);
}

TEST_F(AppSettingsTest, CurrentIsLoadedOnceAndShared) {
    // Has to be on disk before the first call of Current in the process, because later calls
    // return the same object without reading the file again. The 778 set below, which is never
    // saved, is still seen for that reason.
    WriteTestFile(File(), "{\"Width\": 777}");
    AppSettings& a = AppSettings::Current();
    EXPECT_EQ(a.Width, 777);
    a.Width = 778;
    EXPECT_EQ(&AppSettings::Current(), &a);
    EXPECT_EQ(AppSettings::Current().Width, 778);
}

TEST(AtomicFile, FailsWithoutLeavingATemporaryFile) {
    TempHome home;
    const auto target = home.Root() / "missing-folder" / "x.json";
    // The writer does not create a missing parent folder, and it reports the failure by throwing,
    // whereas AppSettings::Save swallows a failed write.
    EXPECT_THROW(AtomicFile::Write(target.string(), "data"), IOException);
    AtomicFile::Write((home.Root() / "x.json").string(), "data");
    EXPECT_EQ(ReadTestFile(home.Root() / "x.json"), "data");
    // One entry in the folder means that neither the failed nor the successful write left anything
    // besides x.json.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.Root()), std::filesystem::directory_iterator()),
              1);
}

// The choices hold other scales on purpose: the result is 1.0 for both values of the flag and for
// zero, negative and ordinary numbers, even for 2.0, which is itself a choice.
TEST(AutoUiScale, AlwaysPicksOne) {
    const std::vector<double> choices = {0.75, 1.0, 1.25, 1.5, 2.0};
    EXPECT_EQ(AutoUiScale::Pick(false, 1.5, choices), 1.0);
    EXPECT_EQ(AutoUiScale::Pick(true, 0.0, choices), 1.0);
    EXPECT_EQ(AutoUiScale::Pick(true, -1.0, choices), 1.0);
    EXPECT_EQ(AutoUiScale::Pick(true, 2.0, choices), 1.0);
    EXPECT_FALSE(AutoUiScale::PhysicalDpi(true));
}

} // namespace
