/*
 * Writes small session files into a temporary folder and checks what NinaSessionFiles makes of
 * them. Load takes folders or files and builds an index of image and weather records; Find looks
 * up an image by file name and then by time, and FindWeather goes on from that image to its
 * weather. SessionFilesIn and FindNear work a step earlier and report which files or folders there
 * are to load. TimeKey gives the UTC second through which differently written times meet. The
 * index is filled by Load, so a test has to write its files first.
 */
#include "sessions/NinaSessionFiles.h"

#include "PinnedCulture.h"
#include "QtPrinters.h"

#include "common/Errors.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace vantorel {
namespace {

// A temporary folder tree in which the tests write session files.
class NinaFolder : public ::testing::Test {
protected:
    // Only builds the path; nothing is created, so tests also use it to name folders that must be
    // missing.
    QString Path(const QString& relative) const { return m_root.filePath(relative); }

    // Creates the parent folders first, because QFile does not. The file is closed when the local
    // QFile goes out of scope, so the content is on disk before a test calls Load. EXPECT is used
    // because a fatal ASSERT needs a function that returns void.
    QString Write(const QString& relative, const QByteArray& content) const {
        const QString path = Path(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(content);
        return path;
    }

    QString MakeFolder(const QString& relative) const {
        QDir().mkpath(Path(relative));
        return Path(relative);
    }

    // GoogleTest builds a new fixture for each test, so no test sees another's files. The folder
    // is removed when the fixture is destroyed.
    QTemporaryDir m_root;
};

// Turns an absent value into a visible word, so a failed comparison prints readable text on both
// sides.
std::string Text(const std::optional<QString>& value) {
    return value ? value->toStdString() : std::string("<none>");
}

// ---- TimeKey ----

struct TimeKeyCase {
    // Also becomes the last part of the test name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* Name;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const TimeKeyCase& c, std::ostream* os) { *os << c.Name; }
    const char* Input;
    const char* Expected; // nullptr: no key
};

class TimeKeyTest : public ::testing::TestWithParam<TimeKeyCase> {};

TEST_P(TimeKeyTest, GivesTheUtcSecond) {
    const TimeKeyCase& c = GetParam();
    const std::optional<QString> key = NinaSessionFiles::TimeKey(QString::fromUtf8(c.Input));
    EXPECT_EQ(Text(key), c.Expected ? std::string(c.Expected) : std::string("<none>"));
}

// Fractions are cut, not rounded: 21:30:05.8+01:00 loses one hour and becomes 20:30:05Z, not
// 20:30:06Z. A text without a zone is taken as UTC, which keeps the keys independent of the
// machine's own zone.
INSTANTIATE_TEST_SUITE_P(
    Texts, TimeKeyTest,
    ::testing::Values(TimeKeyCase{"OffsetConvertedFractionDropped", "2024-01-15T21:30:05.8+01:00", "2024-01-15T20:30:05Z"},
                      TimeKeyCase{"NoZoneIsUtc", "2024-01-15 20:30:05", "2024-01-15T20:30:05Z"},
                      TimeKeyCase{"UtcFractionTruncated", "2024-01-15T20:30:05.987Z", "2024-01-15T20:30:05Z"},
                      TimeKeyCase{"SummerOffset", "2024-07-01T01:00:00+02:00", "2024-06-30T23:00:00Z"},
                      TimeKeyCase{"NegativeOffsetCrossesMidnight", "2024-12-31T22:15:00-05:00", "2025-01-01T03:15:00Z"},
                      TimeKeyCase{"SurroundingBlanks", "  2024-01-15T20:30:05  ", "2024-01-15T20:30:05Z"},
                      TimeKeyCase{"DateOnly", "2024-01-15", "2024-01-15T00:00:00Z"},
                      TimeKeyCase{"Empty", "", nullptr}, TimeKeyCase{"Blank", "   ", nullptr},
                      TimeKeyCase{"NotADate", "last night", nullptr},
                      TimeKeyCase{"InvalidDay", "2024-02-30T10:00:00", nullptr}),
    [](const ::testing::TestParamInfo<TimeKeyCase>& info) { return std::string(info.param.Name); });

// ---- value readers ----

TEST_F(NinaFolder, ValuesReadAsNumbersStringsOrAbsent) {
    // The two records give the same fields in different forms: numbers, numbers in strings, and
    // values that must read as absent. Absent must stay distinct from zero.
    Write("ImageMetaData.json", R"([{
        "FilePath": "a.fits",
        "FocuserPosition": 2.5, "ADUMin": "42", "ADUMax": 3000000000, "DetectedStars": " 17 ",
        "HFR": "2.5e0", "HFRStDev": "NaN", "FWHM": "Infinity", "Eccentricity": true, "GuidingRMS": null,
        "Airmass": 1.25, "FocuserTemp": "-3.5",
        "RotatorPosition": "NaN", "PierSide": "", "ExposureStart": "2024-01-15T21:30:05"
    }, {
        "FilePath": "b.fits", "FocuserPosition": 3.5, "ADUMin": -2147483648.4, "ADUMax": "x",
        "RotatorPosition": "181.5", "PierSide": "pierEast"
    }])");
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    // The folder differs from anything in the record, so the match rests on the file name. The
    // empty time leaves no second way to find it.
    const NinaSessionFiles::ImagePtr a = index.Find("/frames/a.fits", "");
    const NinaSessionFiles::ImagePtr b = index.Find("/frames/b.fits", "");
    ASSERT_TRUE(a && b);
    // Halves go to the even neighbour: 2.5 gives 2 here and 3.5 gives 4 below. Rounding halves up
    // would give 3 and 4.
    EXPECT_EQ(a->FocuserPosition, 2);
    EXPECT_EQ(b->FocuserPosition, 4);
    EXPECT_EQ(a->ADUMin, 42);
    // 3000000000 is above 2147483647, the largest 32-bit signed value, and is dropped rather than
    // clamped or wrapped.
    EXPECT_EQ(a->ADUMax, std::nullopt);
    EXPECT_EQ(a->DetectedStars, 17);
    EXPECT_EQ(a->HFR, 2.5);
    EXPECT_EQ(a->HFRStDev, std::nullopt);
    EXPECT_EQ(a->FWHM, std::nullopt);
    EXPECT_EQ(a->Eccentricity, std::nullopt);
    EXPECT_EQ(a->GuidingRMS, std::nullopt);
    EXPECT_EQ(a->Airmass, 1.25);
    EXPECT_EQ(a->FocuserTemp, -3.5);
    // This field is kept as text, as "181.5" below shows, yet "NaN" still counts as absent.
    EXPECT_EQ(a->RotatorPosition, std::nullopt);
    EXPECT_EQ(a->PierSide, std::nullopt);
    EXPECT_EQ(a->ExposureStart, "2024-01-15T21:30:05");
    // -2147483648.4 would round to -2147483648, which fits, so this pins that the range is checked
    // on the unrounded number.
    EXPECT_EQ(b->ADUMin, std::nullopt) << "below the 32-bit range before rounding";
    EXPECT_EQ(b->ADUMax, std::nullopt);
    EXPECT_EQ(b->RotatorPosition, QString("181.5"));
    EXPECT_EQ(b->PierSide, QString("pierEast"));
    // The start is a plain string, not an optional, so a missing one shows as empty.
    EXPECT_TRUE(b->ExposureStart.isEmpty());
}

// ---- look-up ----

TEST_F(NinaFolder, FindsByFileNameThenBySecondOfExposureStart) {
    // In a raw string the doubled backslashes reach the file as JSON escapes, so the path has
    // single ones and its file name must be split off at a backslash on every platform. Each HFR
    // is unique and serves as the record's identity in the look-ups.
    Write("ImageMetaData.json", R"([
        {"FilePath": "C:\\Astro\\M31\\LIGHT_0001.fits", "ExposureStart": "2024-01-15T19:00:00", "HFR": 1},
        {"ExposureStartUTC": "2024-01-15T20:30:05.987Z", "ExposureStart": "2024-01-15T21:30:05.987", "HFR": 2},
        {"ExposureStart": "2024-01-15T22:00:00+01:00", "HFR": 3},
        {"FilePath": "/data/only_name.fits", "HFR": 4},
        {"ExposureStartUTC": "garbage", "ExposureStart": "2024-01-15T23:00:00", "HFR": 5}
    ])");
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    ASSERT_FALSE(index.IsEmpty());

    struct Lookup {
        const char* Path;
        const char* DateObs;
        std::optional<double> Hfr;
    };
    // The fourth row also tests precedence: its time, 21:00:00, is the UTC second of the third
    // record (22:00 at +01:00), but the name is tried first, so 4 is expected and not 3.
    const Lookup lookups[] = {
        {"/home/me/light_0001.FITS", "", 1.0},                     // the file name, ignoring case
        {"/home/me/other.fits", "2024-01-15T20:30:05.123", 2.0},   // the same second of the UTC start
        {"/home/me/other.fits", "2024-01-15T21:00:00Z", 3.0},      // a start with an offset, converted
        {"/x/only_name.fits", "2024-01-15T21:00:00", 4.0},         // no exposure start: found by name only
        {"/x/none.fits", "2024-01-15T23:00:00", 5.0},              // unparsable UTC start: the local start
        {"/x/none.fits", "2024-01-16T00:00:00", std::nullopt},     // nothing at that second
        {"/x/none.fits", "", std::nullopt},                         // no name and no time
    };
    for (const Lookup& l : lookups) {
        const NinaSessionFiles::ImagePtr image = index.Find(QString::fromUtf8(l.Path), QString::fromUtf8(l.DateObs));
        if (l.Hfr) {
            // Stops the test here, because the next line dereferences the pointer.
            ASSERT_TRUE(image) << l.Path << " " << l.DateObs;
            EXPECT_EQ(image->HFR, l.Hfr) << l.Path << " " << l.DateObs;
        } else {
            EXPECT_FALSE(image) << l.Path << " " << l.DateObs;
        }
    }
}

TEST_F(NinaFolder, TheRecordReadLastWins) {
    Write("ImageMetaData-1.json", R"([{"FilePath": "f.fits", "ExposureStart": "2024-01-15T20:00:00", "HFR": 1}])");
    // The name differs from the first file's in case alone and the start is the same, so this
    // record must replace the earlier one under both keys. The two look-ups below check one key
    // each.
    Write("ImageMetaData-2.json", R"([{"FilePath": "F.fits", "ExposureStart": "2024-01-15T20:00:00", "HFR": 2}])");
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    EXPECT_EQ(index.FilesRead().size(), 2);
    EXPECT_EQ(index.Find("f.fits", "")->HFR, 2.0);
    EXPECT_EQ(index.Find("g.fits", "2024-01-15T20:00:00")->HFR, 2.0);
}

// ---- files that add nothing ----

struct BadFileCase {
    const char* Name;
    friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.Name; }
    const char* Content;
};

// Uses WithParamInterface because NinaFolder already derives from Test; TestWithParam would bring
// in a second Test base.
class BadSessionFile : public NinaFolder, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadSessionFile, AddsNothingAndIsNotRecordedAsRead) {
    Write("ImageMetaData.json", GetParam().Content);
    // Declared outside the macro, since ASSERT_NO_THROW runs its statement in an inner block and
    // the result is needed after it.
    NinaSessionFiles index;
    ASSERT_NO_THROW(index = NinaSessionFiles::Load({m_root.path()}));
    EXPECT_TRUE(index.IsEmpty());
    EXPECT_TRUE(index.FilesRead().isEmpty());
}

// RootObject is valid JSON, but the root has to be an array. The others fail as JSON: a strict
// parser takes neither comments nor a trailing comma, and empty content is no document.
INSTANTIATE_TEST_SUITE_P(Contents, BadSessionFile,
                         ::testing::Values(BadFileCase{"RootObject", R"({"FilePath": "a.fits"})"},
                                           BadFileCase{"NotJson", "ExposureStart,HFR\n2024-01-15,2\n"},
                                           BadFileCase{"TrailingComma", R"([{"FilePath": "a.fits"},])"},
                                           BadFileCase{"Comment", "// NINA\n[{\"FilePath\": \"a.fits\"}]"},
                                           BadFileCase{"Truncated", R"([{"FilePath": "a.fi)"},
                                           BadFileCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.Name); });

TEST_F(NinaFolder, DeepNestingIsReadWithoutExhaustingTheStack) {
    // Deep enough that a parser calling itself once per bracket would be likely to overflow a
    // usual thread stack.
    const int depth = 200000;
    Write("ImageMetaData-deep.json", QByteArray(depth, '[') + QByteArray(depth, ']'));
    // These brackets are never closed, so this file is the one of the three that does not count as
    // read. It must not keep the plain file from being loaded.
    Write("ImageMetaData-open.json", QByteArray(depth, '['));
    Write("ImageMetaData.json", R"([{"FilePath": "a.fits"}])");
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    EXPECT_TRUE(index.Find("a.fits", ""));
    EXPECT_EQ(index.FilesRead().size(), 2) << "the deep but well-formed file is read and adds nothing";
}

TEST_F(NinaFolder, ElementsThatAreNoObjectsAreSkipped) {
    // An unsuitable element costs only itself: the object after it is still indexed and the file
    // counts as read.
    Write("ImageMetaData.json", R"([1, "x", null, [], {"FilePath": "a.fits", "HFR": 2}])");
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    ASSERT_TRUE(index.Find("a.fits", ""));
    EXPECT_EQ(index.FilesRead().size(), 1);
}

TEST_F(NinaFolder, ReadsUtf16WithByteOrderMarkAndUtf8WithIt) {
    const QString json = QStringLiteral(R"([{"FilePath": "Żuraw.fits", "HFR": 2}])");
    // QStringEncoder writes no byte order mark by default, so the flag is needed to get one.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    Write("ImageMetaData-16.json", utf16.encode(json));
    // The first three bytes are the UTF-8 byte order mark. The accented letter is put in as
    // explicit UTF-8 bytes, so the file does not depend on the compiler's execution character set.
    Write("ImageMetaData-8.json",
          QByteArray("\xEF\xBB\xBF") + QByteArray(R"([{"FilePath": "Ćma.fits", "HFR": 3}])").replace("Ćma", "\xC4\x86ma"));
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    ASSERT_TRUE(index.Find(QStringLiteral("/f/Żuraw.fits"), ""));
    ASSERT_TRUE(index.Find(QStringLiteral("/f/Ćma.fits"), ""));
    EXPECT_EQ(index.Find(QStringLiteral("/f/Ćma.fits"), "")->HFR, 3.0);
}

// ---- weather ----

TEST_F(NinaFolder, WeatherFoundByExposureStartTextThenBySecond) {
    // The first start is matched as plain text. The second becomes 21:00:00Z once the offset and
    // fraction are gone, the same second as the weather record at 21:00:00.9Z. The third has no
    // counterpart.
    Write("ImageMetaData.json", R"([
        {"FilePath": "a.fits", "ExposureStart": "15.01.2024 21:30"},
        {"FilePath": "b.fits", "ExposureStart": "2024-01-15T22:00:00.4+01:00"},
        {"FilePath": "c.fits", "ExposureStart": "2024-01-15T23:00:00"}
    ])");
    Write("WeatherData.json", R"([
        {"ExposureStart": "15.01.2024 21:30", "Temperature": -4.5, "Humidity": "80"},
        {"ExposureStart": "2024-01-15T21:00:00.9Z", "Temperature": 1, "SkyQuality": "NaN"},
        {"Temperature": 7}
    ])");
    const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
    // Dereferences the result of Find unchecked, so it may be called only with frames that the
    // file above contains.
    const auto weatherOf = [&](const char* frame) { return index.FindWeather(*index.Find(frame, "")); };
    ASSERT_TRUE(weatherOf("a.fits")) << "equal text needs no parsing";
    EXPECT_EQ(weatherOf("a.fits")->Temperature, -4.5);
    EXPECT_EQ(weatherOf("a.fits")->Humidity, 80.0);
    ASSERT_TRUE(weatherOf("b.fits")) << "same UTC second";
    EXPECT_EQ(weatherOf("b.fits")->Temperature, 1.0);
    EXPECT_EQ(weatherOf("b.fits")->SkyQuality, std::nullopt);
    EXPECT_FALSE(weatherOf("c.fits"));
}

TEST_F(NinaFolder, OnlyWeatherRecordsLeaveTheIndexEmpty) {
    Write("weatherdata-night.json", R"([{"ExposureStart": "2024-01-15T21:00:00", "Temperature": 1}])");
    const NinaSessionFiles index = NinaSessionFiles::Load({Path("weatherdata-night.json")});
    EXPECT_EQ(index.FilesRead().size(), 1) << "a file named directly is read whatever its name";
    // IsEmpty speaks of image records: weather can be loaded and found while it still returns
    // true.
    EXPECT_TRUE(index.IsEmpty());
    // Built by hand, as no image was loaded. The start is all that FindWeather needs to find the
    // record.
    NinaSessionFiles::Image image;
    image.ExposureStart = "2024-01-15T21:00:00";
    ASSERT_TRUE(index.FindWeather(image));
    EXPECT_EQ(index.FindWeather(image)->Temperature, 1.0);
}

// ---- listing and loading ----

TEST_F(NinaFolder, SessionFilesInListsImagesThenWeatherOfTheFolderOnly) {
    // The b file is written before the a file, so the expected order cannot come from the order of
    // creation. The remaining entries each miss one condition: the extension, the name, the folder
    // level, or being a file at all.
    Write("WeatherData.json", "[]");
    Write("ImageMetaData_b.json", "[]");
    Write("ImageMetaData_a.json", "[]");
    Write("ImageMetaData.txt", "[]");
    Write("Other.json", "[]");
    Write("SessionMetadata/ImageMetaData.json", "[]");
    MakeFolder("ImageMetaData_folder.json");
    const QStringList files = NinaSessionFiles::SessionFilesIn(m_root.path());
    EXPECT_EQ(files, QStringList({Path("ImageMetaData_a.json"), Path("ImageMetaData_b.json"), Path("WeatherData.json")}));
}

TEST_F(NinaFolder, FileNamesFollowThePlatformCaseRule) {
    // Both names differ from the usual ones in case alone, so the platform's rule decides whether
    // they are listed.
    Write("imagemetadata.json", "[]");
    Write("WEATHERDATA.JSON", "[]");
    const QStringList files = NinaSessionFiles::SessionFilesIn(m_root.path());
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    EXPECT_EQ(files.size(), 2);
#else
    EXPECT_TRUE(files.isEmpty());
#endif
}

TEST_F(NinaFolder, SessionFilesInOfAMissingFolderThrows) {
    // The two checks together pin that IOException can also be caught as std::exception. Load, by
    // contrast, passes over a missing folder, as the next test shows.
    EXPECT_THROW(NinaSessionFiles::SessionFilesIn(Path("missing")), std::exception);
    EXPECT_THROW(NinaSessionFiles::SessionFilesIn(Path("missing")), IOException);
}

TEST_F(NinaFolder, LoadReadsTheFolderAndItsSessionSubfolders) {
    Write("night/ImageMetaData.json", R"([{"FilePath": "a.fits"}])");
    Write("night/SessionMetadata_2024-01-15/ImageMetaData.json", R"([{"FilePath": "b.fits"}])");
    // Lies one level too deep: the session subfolder is searched, but not the folders inside it.
    Write("night/SessionMetadata_2024-01-16/deeper/ImageMetaData.json", R"([{"FilePath": "c.fits"}])");
    Write("night/Other/ImageMetaData.json", R"([{"FilePath": "d.fits"}])");
    // Does not have a session file's name, so it is read because its path is passed to Load
    // directly.
    Write("extra.json", R"([{"FilePath": "e.fits"}])");
    const NinaSessionFiles index =
        NinaSessionFiles::Load({Path("night"), Path("night"), Path("missing"), Path("extra.json")});
    EXPECT_TRUE(index.Find("a.fits", ""));
    EXPECT_TRUE(index.Find("b.fits", ""));
    EXPECT_FALSE(index.Find("c.fits", ""));
    EXPECT_FALSE(index.Find("d.fits", ""));
    EXPECT_TRUE(index.Find("e.fits", ""));
    // The three are a, b and e. The folder given twice is read once, and the missing one adds
    // nothing.
    EXPECT_EQ(index.FilesRead().size(), 3);
}

TEST_F(NinaFolder, ARecordFoundByNameOutlivesItsIndex) {
    Write("ImageMetaData.json", R"([{"FilePath": "a.fits", "HFR": 2.5}])");
    // Declared outside the block so that it is still there after the index is destroyed; the
    // pointer itself has to keep the record alive.
    NinaSessionFiles::ImagePtr image;
    {
        const NinaSessionFiles index = NinaSessionFiles::Load({m_root.path()});
        image = index.Find("a.fits", "");
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(image->HFR, 2.5);
}

// ---- FindNear ----

struct NearCase {
    const char* Name;
    friend void PrintTo(const NearCase& c, std::ostream* os) { *os << c.Name; }
    const char* SessionFolder; // where the session file lies, relative to the root
    bool Found;
};

class FindNearTest : public NinaFolder, public ::testing::WithParamInterface<NearCase> {};

TEST_P(FindNearTest, LooksUpToTwoLevelsAbove) {
    const NearCase& c = GetParam();
    // From lights, two levels up are l1 and l2, so l3 is just out of reach. The folder is created
    // in every case, also when the session file lies elsewhere.
    const QString scanned = MakeFolder("l3/l2/l1/lights");
    const QString holder = Path(c.SessionFolder);
    // An empty array is enough, because a folder is reported for holding such a file, not for its
    // records.
    Write(QString(c.SessionFolder) + "/ImageMetaData.json", "[]");
    const QStringList found = NinaSessionFiles::FindNear({scanned});
    // The result names the folder that holds the file, not the file, and does not name the scanned
    // folder unless they are the same.
    EXPECT_EQ(found, c.Found ? QStringList{holder} : QStringList());
}

// The session subfolders of a searched level count too, but neither their own subfolders nor
// siblings such as darks do.
INSTANTIATE_TEST_SUITE_P(
    Levels, FindNearTest,
    ::testing::Values(NearCase{"TheFolder", "l3/l2/l1/lights", true}, NearCase{"Parent", "l3/l2/l1", true},
                      NearCase{"Grandparent", "l3/l2", true},
                      NearCase{"GrandparentSessionFolder", "l3/l2/SessionMetadata", true},
                      NearCase{"FolderSessionFolder", "l3/l2/l1/lights/SessionMetadata_1", true},
                      NearCase{"ThreeLevelsUp", "l3", false},
                      NearCase{"ThreeLevelsUpSessionFolder", "l3/SessionMetadata", false},
                      NearCase{"SiblingFolder", "l3/l2/l1/darks", false},
                      NearCase{"DeeperSessionFolder", "l3/l2/SessionMetadata/inner", false}),
    [](const ::testing::TestParamInfo<NearCase>& info) { return std::string(info.param.Name); });

TEST_F(NinaFolder, FindNearReportsEachFolderOnceInTheOrderFound) {
    const QString a = MakeFolder("night/a");
    const QString b = MakeFolder("night/b");
    Write("night/ImageMetaData.json", "[]");
    Write("night/a/WeatherData.json", "[]");
    Write("night/b/ImageMetaData.json", "[]");
    Write("night/SessionMetadata/ImageMetaData.json", "[]");
    // The first folder gives itself, then its parent night and that folder's session subfolder.
    // From b, only b is new, and the repeated a adds nothing. The trailing slash must not make a
    // different entry of the same folder.
    const QStringList found = NinaSessionFiles::FindNear({a + "/", b, a});
    EXPECT_EQ(found, QStringList({a, Path("night"), Path("night/SessionMetadata"), b}));
}

TEST_F(NinaFolder, FindNearWalksOnPastAMissingFolder) {
    Write("night/ImageMetaData.json", "[]");
    // The folder gone is never created, yet its parent is still searched, so a path that no longer
    // exists can lead to session files.
    const QStringList found = NinaSessionFiles::FindNear({Path("night/gone")});
    EXPECT_EQ(found, QStringList{Path("night")});
}

} // namespace
} // namespace vantorel
