/*
 * Tests the RAW reader from its small rules up to whole files. The first groups call single steps
 * directly: extension and sensor lookups, number texts and, on a fake data structure, the header,
 * the usable area and the Bayer pattern. Extract is checked against a plain loop, then Load and
 * PeekPixelCount run on DNG files written by the tests and, where configured, on camera files. Two
 * conventions run through it all: the mosaic is stored bottom row first, and the analysis plane
 * has half its width and height.
 */
#include "engine/readers/RawReader.h"

#include "engine/readers/FrameFile.h"
#include "engine/readers/FrameLayout.h"

#include "DngWriter.h"
#include "FakeLibRawData.h"
#include "RawTestSupport.h"

#include "common/Errors.h"
#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vantorel;
using vantorel::test::DngLayout;
using vantorel::test::DngWriter;
using vantorel::test::FakeLibRawData;
using vantorel::test::TempFolder;

namespace {

// Local times in headers are compared as UTC texts.
[[maybe_unused]] const bool g_utc = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The value is never used. The initializer exists for its side effect, and running it during
    // static initialization puts it ahead of the tests.
    return true;
}();

// A missing keyword becomes nullopt, so a test can tell it from a keyword with an empty value and
// can expect either with one EXPECT_EQ.
std::optional<std::string> Value(const HeaderDictionary& header, const char* key) {
    const std::string* value = header.Find(key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Gives the same form as DATE-OBS. A four-digit year makes 19 characters plus the terminator, well
// within the buffer.
std::string UtcText(std::time_t seconds) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// Runs a load that must fail and gives the failure's kind and message.
struct Failure {
    FailureKind Kind;
    std::string Message;
};
// Catches just VantorelError and what derives from it, so another kind of exception escapes and
// fails the test by itself.
Failure LoadFailure(const std::string& path, bool withPixels) {
    try {
        RawReader::Load(path, withPixels);
    } catch (const VantorelError& error) {
        return {error.Kind(), error.what()};
    }
    ADD_FAILURE() << path << " loaded";
    // ADD_FAILURE does not stop the test, so a value is still needed. No caller expects this kind,
    // so the caller's own check fails as well.
    return {FailureKind::IndexOutOfRange, ""};
}

// ---- IsRaw ----

struct IsRawCase {
    const char* name;
    const char* path;
    bool raw;
};
void PrintTo(const IsRawCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderIsRawTest : public ::testing::TestWithParam<IsRawCase> {};

TEST_P(RawReaderIsRawTest, RecognisesRawExtensions) {
    EXPECT_EQ(RawReader::IsRaw(GetParam().path), GetParam().raw) << GetParam().path;
}

// The match ignores case and looks at the last extension alone: a RAW extension on a folder does
// not count, nor does one that merely begins a longer one, as dng in dngx.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawReaderIsRawTest,
    ::testing::Values(IsRawCase{"CanonUpper", "IMG_0001.CR2", true}, IsRawCase{"Cr3", "/n/a.cr3", true},
                      IsRawCase{"NefMixed", "x.NeF", true}, IsRawCase{"Nrw", "x.nrw", true},
                      IsRawCase{"Pef", "x.PEF", true}, IsRawCase{"Dng", "night/x.dng", true},
                      IsRawCase{"RawExtension", "frame.raw", false}, IsRawCase{"SonyArw", "frame.arw", false},
                      IsRawCase{"Fits", "frame.fits", false}, IsRawCase{"FolderDotOnly", "night.cr2/frame", false},
                      IsRawCase{"NoExtension", "nef", false}, IsRawCase{"LongerExtension", "frame.dngx", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SensorWidthMm ----

struct SensorCase {
    const char* name;
    const char* make;
    const char* model;
    std::optional<double> width;
};
void PrintTo(const SensorCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderSensorTest : public ::testing::TestWithParam<SensorCase> {};

TEST_P(RawReaderSensorTest, KnowsTheSensorWidth) {
    EXPECT_EQ(RawReader::SensorWidthMm(GetParam().make, GetParam().model), GetParam().width);
}

// Many rows guard against prefix matches: a short model name that also begins a longer one must
// not lend it its width. Case makes no difference. The make is needed as well, since a known model
// under an empty make gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawReaderSensorTest,
    ::testing::Values(
        SensorCase{"CanonR6", "Canon", "EOS R6", 36.0}, SensorCase{"CanonR", "Canon", "EOS R", 36.0},
        SensorCase{"CanonR7", "Canon", "EOS R7", 22.3}, SensorCase{"CanonR50", "Canon", "EOS R50", 22.3},
        SensorCase{"CanonR10", "Canon", "EOS R10", 22.3}, SensorCase{"CanonR3", "Canon", "EOS R3", 36.0},
        SensorCase{"Canon5DMarkIV", "Canon", "EOS 5D Mark IV", 36.0},
        SensorCase{"Canon1DX", "Canon", "EOS-1D X Mark III", 27.9},
        SensorCase{"Canon1DMarkIV", "Canon", "EOS-1D Mark IV", 27.9}, SensorCase{"CanonM50", "Canon", "EOS M50", 22.3},
        SensorCase{"CanonKissX4", "Canon", "EOS Kiss X4", 22.3}, SensorCase{"CanonLowerCase", "canon", "eos r6", 36.0},
        SensorCase{"NikonZ62", "Nikon", "Z 6_2", 35.9}, SensorCase{"NikonZ6", "Nikon", "Z6", 35.9},
        SensorCase{"NikonD850", "Nikon", "D850", 35.9}, SensorCase{"NikonD7500", "Nikon", "D7500", 23.5},
        SensorCase{"NikonD1", "Nikon", "D1", 23.5}, SensorCase{"NikonZ50", "Nikon", "Z 50", 23.5},
        SensorCase{"PentaxK1", "Pentax", "K-1 Mark II", 35.9}, SensorCase{"RicohK3", "Ricoh", "K-3 III", 23.5},
        SensorCase{"Sony", "Sony", "ILCE-7M3", std::nullopt}, SensorCase{"UnknownMake", "", "EOS R6", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- NumberText ----

struct FloatTextCase {
    const char* name;
    float value;
    const char* text;
};
void PrintTo(const FloatTextCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderFloatTextTest : public ::testing::TestWithParam<FloatTextCase> {};

TEST_P(RawReaderFloatTextTest, WritesAtMostThreeDecimals) {
    EXPECT_EQ(RawReader::NumberText(GetParam().value), GetParam().text);
}

// Trailing zeros and a bare decimal point are dropped, so 9.9996 rounds to 10.000 and comes out as
// 10. A value too small for three decimals becomes 0, as 1/4000 = 0.00025 does, and a large one is
// written out without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawReaderFloatTextTest,
    ::testing::Values(FloatTextCase{"Shutter250", 1.0f / 250, "0.004"}, FloatTextCase{"Shutter4000", 1.0f / 4000, "0"},
                      FloatTextCase{"Third", 1.0f / 3, "0.333"}, FloatTextCase{"Fifteenth", 1.0f / 15, "0.067"},
                      // 0.0125 and 0.0625 are exact floats: the half rounds away from zero.
                      FloatTextCase{"HalfUp", 0.0125f, "0.013"}, FloatTextCase{"HalfUpAgain", 0.0625f, "0.063"},
                      // 0.0005 as a float is 0.000499999987, whose seven digits are 0.0005000000.
                      FloatTextCase{"SevenDigitsFirst", 0.0005f, "0.001"}, FloatTextCase{"Whole", 200.0f, "200"},
                      FloatTextCase{"Large", 12800.0f, "12800"}, FloatTextCase{"Negative", -5.25f, "-5.25"},
                      FloatTextCase{"CarryIntoWhole", 9.9996f, "10"}, FloatTextCase{"Zero", 0.0f, "0"},
                      FloatTextCase{"BigFloat", 3.0e10f, "30000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawReaderNumberText, KeepsFifteenDigitsOfADouble) {
    EXPECT_EQ(RawReader::NumberText(2050.5), "2050.5");
    // 23500 / 2012 is 11.67992, which rounds to 11.680 and loses its last zero.
    EXPECT_EQ(RawReader::NumberText(23.5 * 1000.0 / 2012), "11.68");
    EXPECT_EQ(RawReader::NumberText(36.0 * 1000.0 / 6000), "6");
    // Taken to fifteen digits this is exactly 0.9995, a half at the third decimal, which rounds up
    // to 1.000.
    EXPECT_EQ(RawReader::NumberText(0.9995), "1");
    EXPECT_EQ(RawReader::NumberText(0.00049), "0");
    EXPECT_EQ(RawReader::NumberText(1e20), "100000000000000000000");
}

// ---- Describe ----

// A fake Canon EOS R6 file's metadata at the 0.21 offsets.
class RawReaderDescribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& o = m_data.Offsets();
        m_data.Put<float>(o.Shutter, 300.0f);
        m_data.Put<float>(o.IsoSpeed, 1600.0f);
        m_data.Put<float>(o.FocalLen, 135.0f);
        m_data.Put<std::int64_t>(o.Timestamp, 1620822081); // 2021-05-12 12:21:21 UTC
        // The four per-channel levels are 32-bit values in a row, four bytes apart. Set to 1, 2, 3
        // and 4 they average 2.5, so with the common level of 2048 the header's BLKLEVEL is
        // 2050.5; a plain sum or a truncated mean would give another text.
        for (int i = 0; i < 4; ++i)
            m_data.Put<std::uint32_t>(o.Cblack + 4 * i, static_cast<std::uint32_t>(i + 1));
        m_data.Put<std::int32_t>(o.Black, 2048);
        m_data.Put<std::int32_t>(o.Maximum, 16383);
        m_data.Put<float>(o.CameraTemperature, 24.5f);
    }

    std::shared_ptr<HeaderDictionary> Describe(const std::string& path, bool unpacked = true,
                                               const std::string& make = "Canon", const std::string& model = "EOS R6") {
        // The size and the pattern are handed in, not read from the structure, so the fixture sets
        // no sizes and no filter word.
        return RawReader::Describe(m_data.Handle(), m_data.Offsets(), path, make, model, 6000, 4000, "GBRG", unpacked);
    }

    FakeLibRawData m_data;
};

TEST_F(RawReaderDescribeTest, WritesTheHeaderInOrder) {
    const auto header = Describe("/night/M 31_light_001.cr3");
    // Flattening the header to KEY=value texts keeps its order, so a keyword that is added, lost
    // or moved fails the comparison.
    std::vector<std::string> keys;
    for (const auto& [key, value] : *header)
        keys.push_back(key + "=" + value);
    // Some entries are derived: XPIXSZ is 36 mm times 1000 over 6000 columns, that is 6
    // micrometres; RAWFORMAT is the extension in upper case; OBJECT is the part of the file name
    // before the light marker.
    const std::vector<std::string> expected{"SIMPLE=T",
                                            "BITPIX=16",
                                            "NAXIS=2",
                                            "NAXIS1=6000",
                                            "NAXIS2=4000",
                                            "BAYERPAT=GBRG",
                                            "INSTRUME=Canon EOS R6",
                                            "SOFTWARE=Kestrilux (RAW)",
                                            "RAWFORMAT=CR3",
                                            "EXPTIME=300",
                                            "GAIN=1600",
                                            "ISOSPEED=1600",
                                            "FOCALLEN=135",
                                            "DATE-OBS=2021-05-12T12:21:21",
                                            "DATE-LOC=2021-05-12T12:21:21",
                                            "CCD-TEMP=24.5",
                                            "BLKLEVEL=2050.5",
                                            "WHITELEV=16383",
                                            "XPIXSZ=6",
                                            "YPIXSZ=6",
                                            "XBINNING=1",
                                            "YBINNING=1",
                                            "IMAGETYP=LIGHT",
                                            "OBJECT=M 31"};
    EXPECT_EQ(keys, expected);
}

TEST_F(RawReaderDescribeTest, LeavesOutLevelsWhenNotUnpacked) {
    const auto header = Describe("a.nef", false);
    EXPECT_FALSE(header->Contains("BLKLEVEL"));
    EXPECT_FALSE(header->Contains("WHITELEV"));
    EXPECT_EQ(Value(*header, "RAWFORMAT"), "NEF");
}

TEST_F(RawReaderDescribeTest, LeavesOutValuesTheCameraDidNotRecord) {
    const auto& o = m_data.Offsets();
    m_data.Put<float>(o.Shutter, 0.0f);
    m_data.Put<float>(o.IsoSpeed, 0.0f);
    // A focal length of 5000 is left out and 4999.5, tried below, is kept, so 5000 itself lies
    // outside the range.
    m_data.Put<float>(o.FocalLen, 5000.0f);
    m_data.Put<float>(o.CameraTemperature, -1000.0f);
    // This make has no known sensor width, so the pixel size has to go too.
    const auto header = Describe("a.cr2", true, "Sony", "ILCE-7M3");
    for (const char* key : {"EXPTIME", "GAIN", "ISOSPEED", "FOCALLEN", "CCD-TEMP", "XPIXSZ", "YPIXSZ"})
        EXPECT_FALSE(header->Contains(key)) << key;
    m_data.Put<float>(o.FocalLen, 4999.5f);
    EXPECT_EQ(Value(*Describe("a.cr2"), "FOCALLEN"), "4999.5");
    m_data.Put<float>(o.FocalLen, 0.0f);
    EXPECT_FALSE(Describe("a.cr2")->Contains("FOCALLEN"));
}

TEST_F(RawReaderDescribeTest, SumsTheBlackLevelsInDoublePrecision) {
    const auto& o = m_data.Offsets();
    for (int i = 0; i < 4; ++i)
        m_data.Put<std::uint32_t>(o.Cblack + 4 * i, 4294967295u);
    // With the common level at zero the result is the mean alone: 17179869180, which a double
    // holds exactly, over 4.
    m_data.Put<std::int32_t>(o.Black, 0);
    // A 32-bit sum would wrap; the four levels average to the level itself.
    EXPECT_EQ(Value(*Describe("a.cr2"), "BLKLEVEL"), "4294967295");
}

struct TemperatureCase {
    const char* name;
    float sensor;
    float camera;
    std::optional<std::string> text;
};
void PrintTo(const TemperatureCase& c, std::ostream* os) {
    *os << c.name;
}

// The base fixture is already a Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RawReaderTemperatureTest : public RawReaderDescribeTest, public ::testing::WithParamInterface<TemperatureCase> {};

TEST_P(RawReaderTemperatureTest, PrefersTheSensorsOwnReading) {
    const auto& o = m_data.Offsets();
    m_data.Put<float>(o.SensorTemperature, GetParam().sensor);
    m_data.Put<float>(o.CameraTemperature, GetParam().camera);
    EXPECT_EQ(Value(*Describe("a.cr2"), "CCD-TEMP"), GetParam().text);
}

// A sensor reading out of range falls back to the camera's, and if that is out of range too the
// keyword is left out. The fourth row puts the sensor at 100 and the camera at -100 and expects
// nothing, so those two limits are themselves excluded.
INSTANTIATE_TEST_SUITE_P(Cases, RawReaderTemperatureTest,
                         ::testing::Values(TemperatureCase{"SensorInRange", -12.25f, 31.5f, "-12.25"},
                                           TemperatureCase{"SensorTooHot", 120.0f, 31.5f, "31.5"},
                                           TemperatureCase{"SensorUnknown", -1000.0f, 38.0f, "38"},
                                           TemperatureCase{"BothOutOfRange", 100.0f, -100.0f, std::nullopt},
                                           TemperatureCase{"BothUnknown", -1000.0f, -1000.0f, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawReaderDescribeTest, TakesTheFilesTimeWithoutATimestamp) {
    TempFolder folder;
    const std::string path = folder.File("frame.cr2");
    DngWriter::Write(path, {});
    const std::time_t written = 1700000000; // 2023-11-14 22:13:20 UTC
    // utimbuf holds the access time first and the modification time second; giving both the same
    // second leaves no doubt which text to expect.
    utimbuf times{written, written};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    // Zero stands for a timestamp the camera did not record, which sends Describe to the file's
    // own time.
    m_data.Put<std::int64_t>(m_data.Offsets().Timestamp, 0);
    const auto header = Describe(path);
    EXPECT_EQ(Value(*header, "DATE-OBS"), UtcText(written));
    EXPECT_EQ(Value(*header, "DATE-LOC"), UtcText(written));
    // The literal keeps UtcText itself honest, as the two checks above would pass if both sides
    // shared a formatting error.
    EXPECT_EQ(Value(*header, "DATE-OBS"), "2023-11-14T22:13:20");
}

struct FileNameCase {
    const char* name;
    const char* path;
    const char* type;
    std::optional<std::string> object;
};
void PrintTo(const FileNameCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderFileNameTest : public RawReaderDescribeTest, public ::testing::WithParamInterface<FileNameCase> {};

TEST_P(RawReaderFileNameTest, TakesTypeAndTargetFromTheName) {
    const auto header = Describe(GetParam().path);
    EXPECT_EQ(Value(*header, "IMAGETYP"), GetParam().type);
    EXPECT_EQ(Value(*header, "OBJECT"), GetParam().object);
}

// A type word counts only with something before it and a separator or the end of the name after
// it: Dark_300s_001 starts with its type and stays LIGHT, the default, and in M31_lights_001 the
// word runs on. In bias_M31_darkflat_2 the type has to be read as darkflat, not as its first half.
// A target is given for light frames alone, so M42_Dark_001 yields DARK without an OBJECT.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawReaderFileNameTest,
    ::testing::Values(FileNameCase{"TargetLight", "M31_light_001.cr2", "LIGHT", "M31"},
                      FileNameCase{"BlanksAroundType", "/n/NGC 7000 light 5.nef", "LIGHT", "NGC 7000"},
                      FileNameCase{"UnderscoresBecomeBlanks", "Horse_Head_Light-3.dng", "LIGHT", "Horse Head"},
                      FileNameCase{"TypeAtTheEnd", "IC 1396-LIGHT.CR3", "LIGHT", "IC 1396"},
                      FileNameCase{"NoTargetBeforeType", "Dark_300s_001.nef", "LIGHT", std::nullopt},
                      FileNameCase{"TypeFollowsNothing", "flat-001.cr3", "LIGHT", std::nullopt},
                      FileNameCase{"DarkFlat", "bias_M31_darkflat_2.cr2", "DARKFLAT", std::nullopt},
                      FileNameCase{"Dark", "M42_Dark_001.cr2", "DARK", std::nullopt},
                      FileNameCase{"Bias", "Session 2 bias.pef", "BIAS", std::nullopt},
                      FileNameCase{"TypeInsideAWord", "M31_lights_001.cr2", "LIGHT", std::nullopt},
                      FileNameCase{"NoPattern", "IMG_0001.CR2", "LIGHT", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- UsableArea ----

struct AreaCase {
    const char* name;
    int rawWidth, rawHeight, left, top, width, height;
    // A corner of 65535, 65535 with a zero size means that the file gives no crop.
    int cropLeft, cropTop, cropWidth, cropHeight;
    std::optional<RawReader::Area> area;
};
void PrintTo(const AreaCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(RawReaderAreaTest, ChoosesTheImageArea) {
    const auto& c = GetParam();
    FakeLibRawData data;
    data.SetSizes(c.rawWidth, c.rawHeight, c.left, c.top, c.width, c.height);
    data.SetCrop(c.cropLeft, c.cropTop, c.cropWidth, c.cropHeight);
    const auto area = RawReader::UsableArea(data.Handle(), data.Offsets());
    ASSERT_EQ(area.has_value(), c.area.has_value());
    if (area) {
        EXPECT_EQ(area->Left, c.area->Left);
        EXPECT_EQ(area->Top, c.area->Top);
        EXPECT_EQ(area->Width, c.area->Width);
        EXPECT_EQ(area->Height, c.area->Height);
    }
}

// A crop is taken if it fits into the raw array: 276 + 6000 = 6276 is within 6288. With 300 + 6000
// = 6300 it is not, and the visible area is used instead. Odd sizes lose their last row or column,
// so 2303 becomes 2302. What remains must be at least 16 by 16, so a width of 15 gives no area. A
// visible area that runs past the raw array, such as 10 + 92 = 102 of 100, has nothing to fall
// back on.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawReaderAreaTest,
    ::testing::Values(
        AreaCase{"VisibleArea", 6288, 4056, 264, 36, 6024, 4017, 65535, 65535, 0, 0,
                 RawReader::Area{264, 36, 6024, 4016}},
        AreaCase{"OddWidth", 3040, 2014, 0, 0, 3039, 2014, 65535, 65535, 0, 0, RawReader::Area{0, 0, 3038, 2014}},
        AreaCase{"InsetCrop", 6288, 4056, 264, 36, 6024, 4020, 276, 48, 6000, 4000,
                 RawReader::Area{276, 48, 6000, 4000}},
        AreaCase{"OddCropHeight", 3516, 2328, 42, 14, 3474, 2314, 52, 20, 3456, 2303,
                 RawReader::Area{52, 20, 3456, 2302}},
        AreaCase{"CropPastRawWidth", 6288, 4056, 264, 36, 6024, 4020, 300, 48, 6000, 4000,
                 RawReader::Area{264, 36, 6024, 4020}},
        AreaCase{"CropPastRawHeight", 6288, 4056, 264, 36, 6024, 4020, 276, 100, 6000, 4000,
                 RawReader::Area{264, 36, 6024, 4020}},
        AreaCase{"CropWithoutHeight", 200, 100, 2, 2, 190, 90, 10, 10, 100, 0, RawReader::Area{2, 2, 190, 90}},
        AreaCase{"SmallestArea", 16, 17, 0, 0, 16, 17, 65535, 65535, 0, 0, RawReader::Area{0, 0, 16, 16}},
        AreaCase{"TooNarrow", 100, 100, 0, 0, 15, 100, 65535, 65535, 0, 0, std::nullopt},
        AreaCase{"TooLowAfterEvening", 100, 100, 0, 0, 100, 15, 65535, 65535, 0, 0, std::nullopt},
        AreaCase{"OutsideRawWidth", 100, 100, 10, 0, 92, 100, 65535, 65535, 0, 0, std::nullopt},
        AreaCase{"OutsideRawHeight", 100, 100, 0, 50, 100, 52, 65535, 65535, 0, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- BayerPattern ----

struct PatternCase {
    const char* name;
    std::uint32_t filters;
    const char* letters;
    int topMargin, leftMargin;
    RawReader::Area area;
    const char* pattern;
};
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderPatternTest : public ::testing::TestWithParam<PatternCase> {};

// The pattern is read in the order of the stored mosaic: the area's bottom row first, then the row
// above it. Rows and columns are counted from the margins, not from the area.
TEST_P(RawReaderPatternTest, ReadsTheFlippedMosaicsFirstTwoRows) {
    const auto& c = GetParam();
    FakeLibRawData data;
    // The case lists the top margin first, but SetSizes takes the left one first.
    data.SetSizes(4000, 3000, c.leftMargin, c.topMargin, 3000, 2000);
    data.Put<std::uint32_t>(data.Offsets().Filters, c.filters);
    data.PutText(data.Offsets().Cdesc, c.letters);
    EXPECT_EQ(RawReader::BayerPattern(data.Handle(), data.Offsets(), c.area), c.pattern);
}

// The filter word holds two bits per position, lowest first, and two positions to a row. 0xb4 is
// 10 11 01 00, so row 0 has colours 0 and 1 and row 1 has 3 and 2; with the letters RGBG that is R
// G over G B. In an area of height 100 the bottom row is 99, an odd one, which gives G B, and row
// 98 then gives R G.
INSTANTIATE_TEST_SUITE_P(Cases, RawReaderPatternTest,
                         ::testing::Values(
                             // RGGB at the area's corner; an even height puts an odd row at the bottom: G B over R G.
                             PatternCase{"Rggb", 0xb4b4b4b4, "RGBG", 0, 0, {0, 0, 100, 100}, "GBRG"},
                             PatternCase{"Bggr", 0x1e1e1e1e, "RGBG", 0, 0, {0, 0, 2012, 1324}, "GRBG"},
                             PatternCase{"Grbg", 0x61616161, "RGBG", 0, 0, {0, 0, 100, 100}, "BGGR"},
                             PatternCase{"Gbrg", 0x4b4b4b4b, "RGBG", 0, 0, {0, 0, 100, 100}, "RGGB"},
                             // An odd crop offset from the margins moves the pattern by a row or a column.
                             PatternCase{"CropOneRowDown", 0xb4b4b4b4, "RGBG", 36, 264, {264, 37, 100, 100}, "RGGB"},
                             PatternCase{
                                 "CropOneColumnRight", 0xb4b4b4b4, "RGBG", 36, 264, {265, 36, 100, 100}, "BGGR"},
                             // A crop that starts above and left of the margins: negative offsets stay on the pattern.
                             PatternCase{"CropAboveMargins", 0xb4b4b4b4, "RGBG", 20, 0, {0, 2, 16, 16}, "GBRG"},
                             PatternCase{"CropAboveMarginsOdd", 0xb4b4b4b4, "RGBG", 21, 0, {0, 2, 16, 16}, "RGGB"},
                             PatternCase{"CropLeftOfMargins", 0xb4b4b4b4, "RGBG", 0, 3, {0, 0, 16, 16}, "BGGR"},
                             // Letters fewer than the colour index: green.
                             PatternCase{"ShortLetters", 0x1e1e1e1e, "RG", 0, 0, {0, 0, 100, 100}, "GRGG"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An 8-row filter word (as LibRaw gives some sensors) is looked up with the row modulo 8.
TEST(RawReaderPattern, UsesAllEightRowsOfTheFilterWord) {
    // Each row takes four bits, so eight rows fill the word: its low half, 0xb4b4, covers rows 0
    // to 3 and its high half, 0x1e1e, covers rows 4 to 7.
    FakeLibRawData data;
    data.SetSizes(4000, 3000, 0, 5, 3000, 2000);
    // Rows 0-3 (relative to the margin) RGGB, rows 4-7 BGGR.
    data.Put<std::uint32_t>(data.Offsets().Filters, 0x1e1eb4b4);
    // Bottom row 5 + 16 - 1 = 20, 15 below the margin (row 7 of the word, G R), then row 6 (B G).
    EXPECT_EQ(RawReader::BayerPattern(data.Handle(), data.Offsets(), {0, 5, 16, 16}), "GRBG");
    // Bottom row 1 + 16 - 1 = 16, offset 11 (row 3: G B), then row 2 (R G).
    EXPECT_EQ(RawReader::BayerPattern(data.Handle(), data.Offsets(), {0, 1, 16, 16}), "GBRG");
    // A crop starting 20 rows above the margin: bottom row 15 is 5 rows above it, row 3 of the word (G B), then
    // row 2 (R G).
    data.SetSizes(4000, 3000, 0, 20, 3000, 2000);
    // The signed remainder of -5 by 8 is -5 in C++. The row has to wrap to 3 instead, which is
    // what its three lowest bits give.
    EXPECT_EQ(RawReader::BayerPattern(data.Handle(), data.Offsets(), {0, 0, 16, 16}), "GBRG");
}

// ---- Extract ----

TEST(RawReaderExtract, FlipsAndBinsLikeTheSlowWay) {
    const std::uint32_t seed = 20241217;
    // The standard fixes the sequence of mt19937, so a seed gives the same samples on every
    // platform.
    std::mt19937 random(seed);
    // Raw rows start 64 samples apart, but only 61 samples belong to each. The padding is filled
    // with random numbers as well, so using the width as the stride would show up.
    const std::size_t rawWidth = 61, rawHeight = 47, pitch = 64;
    std::vector<std::uint16_t> raw(pitch * rawHeight);
    for (auto& s : raw)
        s = static_cast<std::uint16_t>(random() & 0xffff);
    // Left, top, width and height all differ, so a swap of two of them shows. The area ends before
    // column 55 and row 43, inside the raw array.
    const RawReader::Area area{3, 5, 52, 38};
    ASSERT_LE(area.Left + area.Width, static_cast<std::int32_t>(rawWidth));

    FloatArray mosaic, plane;
    RawReader::Extract(raw.data(), pitch, area, mosaic, plane);
    ASSERT_EQ(mosaic.size(), 52u * 38u) << "seed " << seed;
    ASSERT_EQ(plane.size(), 26u * 19u);
    // The flip is vertical: mosaic row 0 is raw row 5 + 38 - 1 = 42, and mosaic row 37 is raw row
    // 5. Columns keep their order.
    for (int r = 0; r < area.Height; ++r)
        for (int c = 0; c < area.Width; ++c)
            ASSERT_EQ(mosaic[r * area.Width + c],
                      static_cast<float>(raw[(area.Top + area.Height - 1 - r) * pitch + area.Left + c]))
                << r << "," << c;
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 26; ++x) {
            // m points at the block's first sample; m[52] and m[53] belong to the next mosaic row,
            // 52 being the mosaic's width.
            const float* m = mosaic.data() + 2 * y * 52 + 2 * x;
            // Four 16-bit samples add up to at most 262140, which a float holds exactly, and a
            // quarter of that is exact too. Comparing for equality is therefore right and needs no
            // tolerance.
            const float expected = (((m[0] + m[1]) + m[52]) + m[53]) * 0.25f;
            ASSERT_EQ(plane[y * 26 + x], expected) << y << "," << x;
        }

    // The same on one thread and on sixteen.
    vantorel::testing::ForEachThreadCount([&](int threads) {
        // New arrays for each run keep an earlier result from hiding samples that a thread left
        // unwritten.
        FloatArray mosaicAgain, planeAgain;
        RawReader::Extract(raw.data(), pitch, area, mosaicAgain, planeAgain);
        EXPECT_EQ(mosaicAgain, mosaic) << threads << " threads";
        EXPECT_EQ(planeAgain, plane) << threads << " threads";
    });
}

// ---- Load, on DNG files written here ----

class RawReaderLoadTest : public ::testing::Test {
protected:
    void SetUp() override { VANTOREL_REQUIRE_PRIVATE_LIBRAW(); }
    TempFolder m_folder;
};

TEST_F(RawReaderLoadTest, ReadsAMosaicWithPixels) {
    DngLayout layout;
    layout.Make = "Canon";
    layout.Model = "EOS R6";
    layout.BlackLevel = 256;
    const std::string path = m_folder.File("M31_light_001.dng");
    DngWriter::Write(path, layout);

    const FitsImage image = RawReader::Load(path, true);
    // The analysis plane takes the 64 by 48 mosaic in blocks of two by two, hence 32 by 24.
    EXPECT_EQ(image.Width, 32);
    EXPECT_EQ(image.Height, 24);
    EXPECT_EQ(image.MosaicWidth, 64);
    ASSERT_TRUE(image.Mosaic.has_value());
    ASSERT_EQ(image.Mosaic->size(), 64u * 48u);
    ASSERT_EQ(image.Pixels.size(), 32u * 24u);
    EXPECT_FALSE(image.ColourPlanes.has_value());
    EXPECT_FALSE(image.Release);
    // Samples as written, bottom row first; no black subtraction.
    for (std::uint32_t r = 0; r < 48; ++r)
        for (std::uint32_t c = 0; c < 64; ++c)
            ASSERT_EQ((*image.Mosaic)[r * 64 + c], DngLayout::SampleAt(47 - r, c, 0)) << r << "," << c;
    const float* m = image.Mosaic->data();
    EXPECT_EQ(image.Pixels[0], (m[0] + m[1] + m[64] + m[65]) * 0.25f);

    const auto& h = *image.Header;
    EXPECT_EQ(Value(h, "NAXIS1"), "64");
    EXPECT_EQ(Value(h, "NAXIS2"), "48");
    EXPECT_EQ(Value(h, "BAYERPAT"), "GBRG"); // RGGB at the top, an even height flips G B to the first row
    EXPECT_EQ(Value(h, "INSTRUME"), "Canon EOS R6");
    EXPECT_EQ(Value(h, "RAWFORMAT"), "DNG");
    EXPECT_EQ(Value(h, "EXPTIME"), "0.004");
    EXPECT_EQ(Value(h, "FOCALLEN"), "400");
    EXPECT_EQ(Value(h, "DATE-OBS"), "2024-03-09T22:15:30");
    EXPECT_EQ(Value(h, "BLKLEVEL"), "256");
    EXPECT_EQ(Value(h, "WHITELEV"), "4095");
    EXPECT_EQ(Value(h, "XPIXSZ"), "562.5"); // 36 mm over 64 pixels
    EXPECT_EQ(Value(h, "IMAGETYP"), "LIGHT");
    EXPECT_EQ(Value(h, "OBJECT"), "M31");
}

TEST_F(RawReaderLoadTest, ReadsTheHeaderAloneWithoutPixels) {
    const std::string path = m_folder.File("frame.dng");
    DngWriter::Write(path, {});
    const FitsImage image = RawReader::Load(path, false);
    // The size is that of the plane a full load would give, though no samples are returned.
    EXPECT_EQ(image.Width, 32);
    EXPECT_EQ(image.Height, 24);
    EXPECT_TRUE(image.Pixels.empty());
    EXPECT_FALSE(image.Mosaic.has_value());
    EXPECT_EQ(image.MosaicWidth, 0);
    EXPECT_EQ(Value(*image.Header, "BAYERPAT"), "GBRG");
    EXPECT_FALSE(image.Header->Contains("BLKLEVEL"));
    // The peek counts values of the analysis plane, 768 here, and not the 3072 samples of the
    // mosaic.
    EXPECT_EQ(RawReader::PeekPixelCount(path), 32 * 24);
}

// The DNG pattern starts at the active area's corner; LibRaw moves odd margins to even ones and the crop is
// counted from the active area. Expected colours follow the file's own definition.
TEST_F(RawReaderLoadTest, ReadsTheCropOfAnActiveArea) {
    DngLayout layout;
    // The four numbers are top, left, bottom and right, the last two exclusive: 46 rows by 60
    // columns.
    layout.ActiveArea[0] = 1; // top
    layout.ActiveArea[1] = 3; // left
    layout.ActiveArea[2] = 47;
    layout.ActiveArea[3] = 63;
    // A DNG crop origin and size go across first, then down. The odd height of 31 cannot survive
    // as it is, since the mosaic needs an even number of rows.
    layout.CropOrigin[0] = 2;
    layout.CropOrigin[1] = 2;
    layout.CropSize[0] = 40;
    layout.CropSize[1] = 31;
    const std::string path = m_folder.File("crop.dng");
    DngWriter::Write(path, layout);

    const FitsImage image = RawReader::Load(path, true);
    const int width = image.MosaicWidth;
    const int height = image.Height * 2;
    ASSERT_GE(width, 16);
    EXPECT_EQ(height % 2, 0);
    // Locate the area in the file from the mosaic's first row (the area's bottom row) and check every sample.
    const float first = (*image.Mosaic)[0];
    int bottom = -1, left = -1;
    // Tries file positions as the area's bottom left corner. Three samples have to agree: the
    // corner, its right neighbour and the one above it, which starts the mosaic's second row. The
    // bounds on c and r keep the whole area inside the 64 by 48 file, and testing r before row r -
    // 1 is read avoids a negative row.
    for (int r = 0; r < 48 && bottom < 0; ++r)
        for (int c = 0; c + width <= 64; ++c)
            if (DngLayout::SampleAt(r, c, 0) == first && DngLayout::SampleAt(r, c + 1, 0) == (*image.Mosaic)[1] &&
                r >= height - 1 && DngLayout::SampleAt(r - 1, c, 0) == (*image.Mosaic)[width]) {
                bottom = r;
                left = c;
                break;
            }
    ASSERT_GE(bottom, 0);
    // The crop starts two pixels inside an active area that begins at column 3 and row 1, so the
    // area may not begin before column 5 or row 3. It may begin later, because the margins can be
    // moved.
    EXPECT_GE(left, 3 + 2);
    EXPECT_GE(bottom - height + 1, 1 + 2);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            ASSERT_EQ((*image.Mosaic)[r * width + c], DngLayout::SampleAt(bottom - r, left + c, 0)) << r << "," << c;

    // The pattern counts from the active area's corner, row 1 and column 3. Row 34 and column 6,
    // for example, give (33 % 2) * 2 + 3 % 2 = 3, the B of RGGB.
    auto colour = [&](int row, int column) { return "RGGB"[((row - 1) % 2) * 2 + (column - 3) % 2]; };
    const std::string expected{colour(bottom, left), colour(bottom, left + 1), colour(bottom - 1, left),
                               colour(bottom - 1, left + 1)};
    EXPECT_EQ(Value(*image.Header, "BAYERPAT"), expected);
}

// A linear DNG holds demosaiced colour, not a mosaic: LibRaw gives no filter word and leaves the raw image
// pointer null. The refusal names that, with and without pixels, instead of a layout mismatch.
TEST_F(RawReaderLoadTest, RefusesALinearDngForWhatItIs) {
    DngLayout layout;
    layout.Linear = true;
    layout.Make = "Canon";
    layout.Model = "EOS R6";
    const std::string path = m_folder.File("linear.dng");
    DngWriter::Write(path, layout);
    for (bool withPixels : {true, false}) {
        const Failure failure = LoadFailure(path, withPixels);
        EXPECT_EQ(failure.Kind, FailureKind::NotSupported);
        EXPECT_EQ(failure.Message, "Canon EOS R6: not a Bayer-mosaic RAW (Foveon or monochrome).");
    }
    // A refused file counts as zero pixels; PeekPixelCount does not pass the exception on.
    EXPECT_EQ(RawReader::PeekPixelCount(path), 0);
}

TEST_F(RawReaderLoadTest, RefusesAnAreaTooSmallToMeasure) {
    // LibRaw itself refuses images under 22 pixels a side; a narrow crop is what leaves too little.
    DngLayout layout;
    layout.CropOrigin[0] = 2;
    layout.CropOrigin[1] = 2;
    // Fourteen columns lie under the 16 that the area rules require. The reader reports this and
    // does not return to the wider visible area.
    layout.CropSize[0] = 14;
    layout.CropSize[1] = 40;
    const std::string path = m_folder.File("narrow.dng");
    DngWriter::Write(path, layout);
    const Failure failure = LoadFailure(path, false);
    EXPECT_EQ(failure.Kind, FailureKind::InvalidData);
    EXPECT_EQ(failure.Message, "narrow.dng: no usable image area.");
    EXPECT_EQ(RawReader::PeekPixelCount(path), 0);
}

TEST_F(RawReaderLoadTest, RefusesAFileLibRawDoesNotRecognise) {
    const std::string path = m_folder.File("notes.nef");
    {
        std::ofstream out(path);
        for (int i = 0; i < 4096; ++i)
            out << "not a camera file\n";
    }
    const Failure failure = LoadFailure(path, true);
    EXPECT_EQ(failure.Kind, FailureKind::InvalidData);
    EXPECT_EQ(failure.Message, "notes.nef: Unsupported file format or not RAW file");
    EXPECT_EQ(RawReader::PeekPixelCount(path), 0);
}

TEST_F(RawReaderLoadTest, RefusesAMissingFile) {
    const Failure failure = LoadFailure(m_folder.File("gone.cr2"), false);
    EXPECT_EQ(failure.Kind, FailureKind::InvalidData);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason that
    // follows is left open.
    EXPECT_EQ(failure.Message.rfind("gone.cr2: ", 0), 0u) << failure.Message;
    EXPECT_EQ(RawReader::PeekPixelCount(m_folder.File("gone.cr2")), 0);
}

// Every prefix of a valid file either loads or fails cleanly with a reason.
TEST_F(RawReaderLoadTest, FailsCleanlyOnTruncatedCopies) {
    DngLayout layout;
    // A 32 by 32 mosaic keeps the file small for the many loads below and gives a plane of 16 by
    // 16, the bound used there.
    layout.Width = 32;
    layout.Height = 32;
    const std::string full = m_folder.File("full.dng");
    DngWriter::Write(full, layout);
    std::ifstream in(full, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = m_folder.File("cut.dng");
    int failures = 0;
    // The cuts start with the empty file and go in steps of 7 up to 1024 bytes, then in steps of
    // 97. The loop stops short of the full length, so the complete file is not among them.
    for (std::size_t length = 0; length < bytes.size(); length += length < 1024 ? 7 : 97) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(length));
        }
        for (bool withPixels : {false, true}) {
            try {
                const FitsImage image = RawReader::Load(path, withPixels);
                // A cut file may still load if what is missing does not stop LibRaw, but it must
                // not claim to be larger than the whole one.
                EXPECT_LE(image.Width, 16);
                EXPECT_LE(image.Height, 16);
                if (withPixels) {
                    EXPECT_EQ(image.Pixels.size(), std::size_t(image.Width) * image.Height);
                }
            } catch (const VantorelError& error) {
                ++failures;
                EXPECT_FALSE(std::string(error.what()).empty());
            }
        }
    }
    // Without this the test would also pass if no cut were ever refused.
    EXPECT_GT(failures, 0);
}

// Scan workers load RAW files at the same time, each with its own LibRaw handle.
TEST_F(RawReaderLoadTest, LoadsOnManyThreadsAtOnce) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        DngLayout layout;
        // The files measure 64 by 48, 80 by 56, 96 by 64 and 112 by 72, so a result that reached
        // the wrong thread already differs in size.
        layout.Width = 64 + 16 * i;
        layout.Height = 48 + 8 * i;
        paths.push_back(m_folder.File("frame" + std::to_string(i) + ".dng"));
        DngWriter::Write(paths.back(), layout);
    }
    // The files are first loaded one after another, so the expected planes come from runs without
    // concurrency.
    std::vector<FloatArray> expected;
    for (const auto& path : paths)
        expected.push_back(RawReader::Load(path, true).Pixels);

    constexpr int kThreads = 8;
    // Each thread counts in its own element, so the counters need no lock, and they are read only
    // after the joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                // The threads move on to another file each round. Threads 1 and 5 both take file 3
                // in round 2, so one file may also be open twice at the same time.
                const std::size_t which = static_cast<std::size_t>(t + round) % paths.size();
                if (RawReader::Load(paths[which], true).Pixels != expected[which])
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), kThreads);
}

// The FITS reader's entry points send RAW paths here, and the frame passes for a binned Bayer FITS frame.
TEST_F(RawReaderLoadTest, IsReachedThroughTheFrameFile) {
    const std::string path = m_folder.File("frame.DnG");
    DngWriter::Write(path, {});

    const FitsImage full = FrameFile::Read(path);
    ASSERT_TRUE(full.Mosaic.has_value());
    EXPECT_EQ(full.MosaicWidth, 64);
    EXPECT_EQ(FrameLayout::AnalysisBin(full), 2);
    // Binning the mosaic again must give the plane that the RAW loader built, value for value, so
    // later stages can treat both kinds of frame alike.
    const auto binned = FrameLayout::Bin2x2(*full.Mosaic, 64, 48);
    EXPECT_EQ(binned.Width, full.Width);
    EXPECT_EQ(binned.Height, full.Height);
    EXPECT_TRUE(binned.Plane == full.Pixels);

    const FitsImage header = FrameFile::ReadHeaderOnly(path);
    EXPECT_EQ(header.Width, 32);
    EXPECT_EQ(header.Height, 24);
    EXPECT_TRUE(header.Pixels.empty());
    EXPECT_FALSE(header.Mosaic.has_value());
    EXPECT_EQ(Value(*header.Header, "BAYERPAT"), "GBRG");
    EXPECT_EQ(FrameFile::PeekPixelCount(path), 32 * 24);
}

// ---- Load, on real camera files ----

#if VANTOREL_HAVE_FRAMES

struct FrameCase {
    const char* name;
    const char* file;
    int width, height; // analysis plane
    const char* pattern;
    const char* instrument;
    // nullopt means that the keyword is missing from the header, except for date, where it means
    // that the file's modification time is expected.
    std::optional<std::string> exposure, iso, focal, temperature, pixelSize, date;
    // With pixels: the levels, or the failure's message.
    std::optional<std::string> black, white, pixelFailure;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class RawReaderFrameTest : public ::testing::TestWithParam<FrameCase> {
protected:
    void SetUp() override { VANTOREL_REQUIRE_PRIVATE_LIBRAW(); }
    std::string Path() const { return std::string(VANTOREL_FRAMES_DIR) + "/raw/" + GetParam().file; }
};

TEST_P(RawReaderFrameTest, ReadsTheHeader) {
    const auto& c = GetParam();
    const FitsImage image = RawReader::Load(Path(), false);
    EXPECT_EQ(image.Width, c.width);
    EXPECT_EQ(image.Height, c.height);
    const auto& h = *image.Header;
    EXPECT_EQ(Value(h, "NAXIS1"), std::to_string(2 * c.width));
    EXPECT_EQ(Value(h, "NAXIS2"), std::to_string(2 * c.height));
    EXPECT_EQ(Value(h, "BAYERPAT"), c.pattern);
    EXPECT_EQ(Value(h, "INSTRUME"), c.instrument);
    EXPECT_EQ(Value(h, "EXPTIME"), c.exposure);
    EXPECT_EQ(Value(h, "GAIN"), c.iso);
    EXPECT_EQ(Value(h, "ISOSPEED"), c.iso);
    EXPECT_EQ(Value(h, "FOCALLEN"), c.focal);
    EXPECT_EQ(Value(h, "CCD-TEMP"), c.temperature);
    EXPECT_EQ(Value(h, "XPIXSZ"), c.pixelSize);
    if (c.date) {
        EXPECT_EQ(Value(h, "DATE-OBS"), c.date);
    } else {
        struct stat info {};
        ASSERT_EQ(::stat(Path().c_str(), &info), 0);
        EXPECT_EQ(Value(h, "DATE-OBS"), UtcText(info.st_mtim.tv_sec));
    }
    EXPECT_EQ(Value(h, "DATE-LOC"), Value(h, "DATE-OBS"));
    EXPECT_FALSE(h.Contains("BLKLEVEL"));
    EXPECT_EQ(RawReader::PeekPixelCount(Path()), std::int64_t{c.width} * c.height);
}

TEST_P(RawReaderFrameTest, ReadsThePixelsOrSaysWhyNot) {
    const auto& c = GetParam();
    // Such a file has a readable header, checked by the test above, and fails only when its
    // samples are needed.
    if (c.pixelFailure) {
        const Failure failure = LoadFailure(Path(), true);
        EXPECT_EQ(failure.Kind, FailureKind::InvalidData);
        EXPECT_EQ(failure.Message, *c.pixelFailure);
        return;
    }
    const FitsImage image = RawReader::Load(Path(), true);
    EXPECT_EQ(image.Width, c.width);
    EXPECT_EQ(image.Height, c.height);
    EXPECT_EQ(image.MosaicWidth, 2 * c.width);
    ASSERT_TRUE(image.Mosaic.has_value());
    ASSERT_EQ(image.Mosaic->size(), std::size_t(4) * c.width * c.height);
    EXPECT_EQ(Value(*image.Header, "BLKLEVEL"), c.black);
    EXPECT_EQ(Value(*image.Header, "WHITELEV"), c.white);
    // Each analysis value is the mean of four whole samples, so the sums agree exactly.
    double mosaicSum = 0, planeSum = 0;
    // The sums are exact in a double: some eight million samples of at most 65535 stay under 10 to
    // the 12th, far below 2 to the 53rd, and the quarters in the plane fit as well. Summing in a
    // float would round.
    for (float v : *image.Mosaic)
        mosaicSum += v;
    for (float v : image.Pixels)
        planeSum += v;
    EXPECT_EQ(planeSum * 4, mosaicSum);
}

// The sizes are those of the plane, so the pixel size divides by twice the width: 2 * 1006 = 2012
// columns give 11.68 for the first file and 2 * 1519 = 3038 give 7.735 for the fourth. A file with
// an expected pixel failure has no levels to compare.
INSTANTIATE_TEST_SUITE_P(
    Frames, RawReaderFrameTest,
    ::testing::Values(
        FrameCase{"NikonD1", "RAW_NIKON_D1.NEF", 1006, 662, "GRBG", "Nikon D1", "0.004", "200", "20", std::nullopt,
                  "11.68", "2000-11-19T13:01:50", "0", "4095", std::nullopt},
        FrameCase{"CanonDngNoDate", "tinydng-colorchart.dng", 867, 578, "GBRG", "Canon EOS Kiss X4", "1", std::nullopt,
                  std::nullopt, std::nullopt, "12.86", std::nullopt, "2056", "15000", std::nullopt},
        FrameCase{"CanonDngOddCrop", "exiftool-DNG.dng", 1728, 1151, "GBRG", "Canon EOS 350D", "0.067", "400", "55",
                  std::nullopt, "6.453", "2005-08-03T18:59:18", "0", "4095", std::nullopt},
        FrameCase{"NikonOddWidth", "exiftool-Nikon.nef", 1519, 1007, "GRBG", "Nikon D70", "0.05", "200", "18",
                  std::nullopt, "7.735", "2004-06-09T16:02:35", "0", "4095", std::nullopt},
        FrameCase{"CanonCr3", "exiftool-CanonRaw.cr3", 3000, 2000, "GBRG", "Canon EOS M50", "0.013", "12800", "15",
                  "38", "3.717", "2018-02-21T12:08:56", std::nullopt, std::nullopt,
                  "exiftool-CanonRaw.cr3: the file ends early or its data are damaged (LibRaw: Input/output error)"},
        FrameCase{
            "CanonR6Cr3", "exiv2-Canon-R6-pruned.CR3", 1704, 1136, "GBRG", "Canon EOS R6", "0.25", "100", "200", "38",
            "10.563", "2021-05-12T12:21:21", std::nullopt, std::nullopt,
            "exiv2-Canon-R6-pruned.CR3: the file ends early or its data are damaged (LibRaw: Input/output error)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawReaderFrames, KeepsTheNikonD1SamplesAsRecorded) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const FitsImage image = RawReader::Load(std::string(VANTOREL_FRAMES_DIR) + "/raw/RAW_NIKON_D1.NEF", true);
    ASSERT_TRUE(image.Mosaic.has_value());
    // A double is needed, as a float holds whole numbers without gaps only up to 16777216 and the
    // sum passes 1.2 billion.
    double sum = 0;
    float max = 0;
    for (float v : *image.Mosaic) {
        sum += v;
        max = std::max(max, v);
    }
    // The area is the whole raw array here, so these are LibRaw's own raw figures.
    EXPECT_EQ(sum, 1261062932.0);
    // The largest sample equals the white level of 4095 expected in this file's header, so the
    // values have not been stretched to a wider range.
    EXPECT_EQ(max, 4095.0f);
    // Raw (0, 0) is the first sample of the mosaic's last row.
    EXPECT_EQ((*image.Mosaic)[std::size_t(1323) * 2012], 458.0f);
}

TEST(RawReaderFrames, KeepsSamplesAboveTheWhiteLevel) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const FitsImage image = RawReader::Load(std::string(VANTOREL_FRAMES_DIR) + "/raw/exiftool-Nikon.nef", true);
    ASSERT_TRUE(image.Mosaic.has_value());
    // Row 2013 is the last of 2014, so this is the leftmost sample of the area's top row. It is
    // about four times the white level of 4095 expected for this file and must not be clamped to
    // it.
    EXPECT_EQ((*image.Mosaic)[std::size_t(2013) * 3038], 16383.0f);
}

// This file's pixel data was stripped: LibRaw decodes nothing, and the private build's zeroed buffers make that
// read as zeros on every run rather than as whatever the heap held.
TEST(RawReaderFrames, ReadsSamplesTheFileDoesNotHoldAsZero) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const FitsImage image = RawReader::Load(std::string(VANTOREL_FRAMES_DIR) + "/raw/exiftool-DNG.dng", true);
    ASSERT_TRUE(image.Mosaic.has_value());
    EXPECT_EQ(std::count(image.Mosaic->begin(), image.Mosaic->end(), 0.0f),
              static_cast<std::ptrdiff_t>(image.Mosaic->size()));
    // A black level of zero is still written as a keyword, unlike a zero exposure or focal length,
    // which are left out. The lookup is tested first so that a missing keyword fails the
    // comparison instead of dereferencing null.
    EXPECT_EQ(image.Header->Find("BLKLEVEL") ? *image.Header->Find("BLKLEVEL") : "", "0");
}

TEST(RawReaderFrames, RefusesTheLinearIphoneDng) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const std::string path = std::string(VANTOREL_FRAMES_DIR) + "/raw/exiv2-IMG_1361.dng";
    for (bool withPixels : {true, false}) {
        const Failure failure = LoadFailure(path, withPixels);
        EXPECT_EQ(failure.Kind, FailureKind::NotSupported);
        EXPECT_EQ(failure.Message.rfind("Apple ", 0), 0u) << failure.Message;
        EXPECT_TRUE(failure.Message.ends_with(": not a Bayer-mosaic RAW (Foveon or monochrome).")) << failure.Message;
    }
}

TEST(RawReaderFrames, RefusesTheUnsupportedCr2) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const std::string path = std::string(VANTOREL_FRAMES_DIR) + "/raw/exiftool-CanonRaw.cr2";
    // LibRaw turns this file down on opening it, so a load of the header alone fails as well.
    const Failure failure = LoadFailure(path, false);
    EXPECT_EQ(failure.Kind, FailureKind::InvalidData);
    EXPECT_EQ(failure.Message, "exiftool-CanonRaw.cr2: Unsupported file format or not RAW file");
    EXPECT_EQ(RawReader::PeekPixelCount(path), 0);
}

#endif

} // namespace

#if VANTOREL_HAVE_FRAMES
// LibRaw's report of damaged data reaches the log as a line naming the file, never LibRaw's own printing.
TEST(RawReaderFrames, LibRawsDamageReportGoesToTheLogWithThePath) {
    VANTOREL_REQUIRE_PRIVATE_LIBRAW();
    const std::string path = std::string(VANTOREL_FRAMES_DIR) + "/raw/exiftool-Nikon.nef";
    ::testing::internal::CaptureStderr();
    // Damage that LibRaw can still read past does not fail the load; it is reported while the
    // image is returned.
    const FitsImage image = RawReader::Load(path, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(image.Width, 1519);
    // The whole captured text is compared, so a line printed by LibRaw itself would fail the test
    // too. The capture works on the stderr descriptor and therefore includes what C code prints.
    EXPECT_EQ(log,
              "vantorel: " + path + ": LibRaw read the file but reported its image data are damaged at byte 1378\n");
}
#endif
