/*
 * Pins down the JSON text in which ScanCacheJson stores frame results and header dictionaries, and
 * what it accepts when reading that text back. Most tests write a result, then either parse the
 * text with nlohmann's ordered JSON or feed it back through ReadResult. Others start from literal
 * JSON and look at single fields of the result. Two tables of cases cover the exact bits of
 * numbers and the records that must raise InvalidDataException. The last tests do the same for
 * headers, whose keys keep their order and spelling but are looked up without regard to case.
 */
#include "state/ScanCacheJson.h"

#include "common/Errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace vantorel;

namespace {

// NaN compares unequal even to itself, so the tests check it with std::isnan or through its text
// form and never with EXPECT_EQ on the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every stored field away from its default.
FrameResult FullResult() {
    // Verdict, Reasons and Warnings are left alone here because ReadResult resets them. Setting
    // them would make the round trip through text differ.
    FrameResult r;
    r.Path = "/data/M31/Light_001.fits";
    r.NStars = 1234;
    r.UnsaturatedStars = 1200;
    r.MedianFwhm = 3.25;
    r.PsfFwhm = 3.1;
    r.MoffatFwhm = 3.456;
    r.MoffatEccentricity = 0.412;
    r.AnalysisBin = 2;
    r.Measured = true;
    r.MedianHfr = 1.87;
    r.HfrStDev = 0.33;
    r.HfrStars = 1100;
    r.CoherentEllip = 0.051;
    r.PixelScale = 1.2345;
    r.TrailAngle = 123.4;
    r.GhostStrength = 0.0123;
    r.GhostDx = -12;
    r.GhostDy = 40;
    r.SmearEllip = 0.031;
    r.SmearAngle = 45.5;
    r.SmearNoise = 0.0042;
    r.TailShift = 0.012;
    r.TailDx = -0.5;
    r.TailDy = 0.25;
    r.StreakExcess = 0.00123;
    r.StreakZ = 7.5;
    r.StreakDx = 0.71;
    r.StreakDy = -0.71;
    r.StreakLength = 512;
    // The four entries cover different number forms: plain fractions of either sign, a NaN that
    // JSON has no number for, and 1e-7, which the writer puts in exponent form.
    r.ShapeSignature = std::vector<double>{0.1, -0.2, kNaN, 1e-7};
    r.ShapeNoise = 0.0101;
    r.ShapeDeviation = 2.5;
    r.WingShare = 0.1234;
    r.WingRatio = 1.5;
    FieldShape field;
    field.Cols = 2;
    field.Rows = 1;
    // With 2 columns and 1 row the grid has two cells, so each of the four lists holds two
    // entries. NaN and infinity are placed inside the lists to show that nested numbers get the
    // same treatment as top-level ones.
    field.Fwhm = {3.1, kNaN};
    field.E1 = {0.01, -0.02};
    field.E2 = {kInf, 0};
    field.Count = {14, 0};
    r.Field = field;
    r.WEllipMedian = 0.087;
    r.FieldRotation = -0.004;
    r.NShapeStars = 800;
    r.SkyLevel = 1234.5;
    r.Pedestal = 100;
    r.SkyNoise = 12.34;
    r.Instrument = "ZWO ASI2600MM Pro";
    r.Object = "M 31 \"Andromeda\"";
    r.Filter = "Ha";
    r.ExpTime = "300";
    r.DateObs = "2026-10-12T20:47:14.123";
    r.PierSide = "East";
    r.Altitude = 65.4;
    r.Airmass = 1.104;
    PlateSolution plate;
    plate.RaDeg = 10.6847;
    plate.DecDeg = 41.2687;
    plate.PixelScaleArcsec = 1.23;
    plate.RotationDeg = 90.5;
    plate.FovWidthDeg = 2.1;
    plate.FovHeightDeg = 1.4;
    plate.Matched = 321;
    plate.SensorWidth = 6248;
    plate.SensorHeight = 4176;
    plate.CdXX = 1e-4;
    plate.CdXY = -2e-6;
    // A NaN in the matrix checks the nested plate object too. HasWcs is still expected to be true
    // for this plate.
    plate.CdYX = kNaN;
    plate.CdYY = -1e-4;
    r.Plate = plate;
    r.PlateVersion = "v2";
    r.ImageType = "LIGHT";
    r.Width = 3124;
    r.Height = 2088;
    // A negative depth shows that the sign of an optional integer survives the round trip.
    r.BitDepth = -32;
    r.FwhmRatio = 1.01;
    r.HaloSpread = 0.123;
    r.HaloRatio = 0.5;
    r.HaloGlow = 12.5;
    r.HaloGlowRatio = 0.7;
    r.RigFwhmRatio = 0.9;
    r.StarRatio = 0.8;
    r.CloudGlow = 0.1;
    r.Transparency = 0.95;
    r.TransparencyLoss = 0.05;
    r.SkyRatio = -kInf;
    r.SkyNoiseRatio = 1.2;
    r.SessionSize = 40;
    r.SessionUnchecked = true;
    r.CloudUnchecked = true;
    // Eleven significant digits would reveal any rounding on the way to text and back; the
    // round-trip test compares this value exactly.
    r.BackgroundNoise = 11.987654321;
    r.CnnBadFraction = 0.02;
    r.CnnMeanBadProb = 0.03;
    r.CnnPatches = 64;
    r.CnnVerdict = "good";
    r.CnnModel = "v5";
    r.CnnStretch = 2;
    return r;
}

// The complete list of top-level keys in the order they are written. Besides stored fields it
// contains the computed FwhmArcsec and IsLightFrame, which are written but ignored on reading. A
// new, renamed or moved key in the writer has to be matched here at the same position.
const std::vector<std::string> kExpectedKeys = {"Path",
                                                "NStars",
                                                "UnsaturatedStars",
                                                "MedianFwhm",
                                                "PsfFwhm",
                                                "MoffatFwhm",
                                                "MoffatEccentricity",
                                                "AnalysisBin",
                                                "Measured",
                                                "MedianHfr",
                                                "HfrStDev",
                                                "HfrStars",
                                                "CoherentEllip",
                                                "PixelScale",
                                                "FwhmArcsec",
                                                "TrailAngle",
                                                "GhostStrength",
                                                "GhostDx",
                                                "GhostDy",
                                                "SmearEllip",
                                                "SmearAngle",
                                                "SmearNoise",
                                                "TailShift",
                                                "TailDx",
                                                "TailDy",
                                                "StreakExcess",
                                                "StreakZ",
                                                "StreakDx",
                                                "StreakDy",
                                                "StreakLength",
                                                "ShapeSignature",
                                                "ShapeNoise",
                                                "ShapeDeviation",
                                                "WingShare",
                                                "WingRatio",
                                                "Field",
                                                "WEllipMedian",
                                                "FieldRotation",
                                                "NShapeStars",
                                                "SkyLevel",
                                                "Pedestal",
                                                "SkyNoise",
                                                "Error",
                                                "Instrument",
                                                "Object",
                                                "Filter",
                                                "ExpTime",
                                                "DateObs",
                                                "PierSide",
                                                "Altitude",
                                                "Airmass",
                                                "Plate",
                                                "PlateVersion",
                                                "ImageType",
                                                "Width",
                                                "Height",
                                                "BitDepth",
                                                "Verdict",
                                                "Reasons",
                                                "Warnings",
                                                "FwhmRatio",
                                                "HaloSpread",
                                                "HaloRatio",
                                                "HaloGlow",
                                                "HaloGlowRatio",
                                                "RigFwhmRatio",
                                                "StarRatio",
                                                "CloudGlow",
                                                "Transparency",
                                                "TransparencyLoss",
                                                "SkyRatio",
                                                "SkyNoiseRatio",
                                                "SessionSize",
                                                "SessionUnchecked",
                                                "CloudUnchecked",
                                                "BackgroundNoise",
                                                "CnnBadFraction",
                                                "CnnMeanBadProb",
                                                "CnnPatches",
                                                "CnnVerdict",
                                                "CnnModel",
                                                "CnnStretch",
                                                "IsLightFrame"};

TEST(ScanCacheJson, WritesEveryKeyInDeclarationOrder) {
    // The ordered variant of the parser is needed because the plain nlohmann::json type sorts
    // object keys by name, which would hide the order in the text.
    const auto doc = nlohmann::ordered_json::parse(ScanCacheJson::WriteResult(FullResult()));
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items())
        keys.push_back(key);
    EXPECT_EQ(keys, kExpectedKeys);
    std::vector<std::string> fieldKeys;
    for (const auto& [key, value] : doc["Field"].items())
        fieldKeys.push_back(key);
    EXPECT_EQ(fieldKeys, (std::vector<std::string>{"Cols", "Rows", "Fwhm", "E1", "E2", "Count"}));
    std::vector<std::string> plateKeys;
    for (const auto& [key, value] : doc["Plate"].items())
        plateKeys.push_back(key);
    // HasWcs closes the list although FullResult never assigns it; it is part of the written
    // plate, like the computed keys at the top level.
    EXPECT_EQ(plateKeys, (std::vector<std::string>{"RaDeg", "DecDeg", "PixelScaleArcsec", "RotationDeg", "FovWidthDeg",
                                                   "FovHeightDeg", "Matched", "SensorWidth", "SensorHeight", "CdXX",
                                                   "CdXY", "CdYX", "CdYY", "HasWcs"}));
}

TEST(ScanCacheJson, DefaultResultIsCompactWithNullsForAbsentValues) {
    // Only Path is set, so the text shows what the writer does with untouched fields: plain
    // numbers become 0, absent optional values become null and empty lists become []. No key is
    // left out.
    FrameResult r;
    r.Path = "C:\\x";
    const std::string json = ScanCacheJson::WriteResult(r);
    // The path has no space in it and neither does any default value, so a single space anywhere
    // would have to come from formatting.
    EXPECT_EQ(json.find(' '), std::string::npos);
    // The one backslash in the path is doubled by JSON escaping, and doubled again by the C++
    // literal. MedianFwhm is a double, yet zero is written as 0 without a fraction.
    EXPECT_TRUE(json.starts_with(
        "{\"Path\":\"C:\\\\x\",\"NStars\":0,\"UnsaturatedStars\":0,\"MedianFwhm\":0,\"PsfFwhm\":null,"))
        << json;
    EXPECT_NE(json.find("\"AnalysisBin\":1,\"Measured\":false,"), std::string::npos);
    EXPECT_NE(json.find("\"ShapeSignature\":null,"), std::string::npos);
    EXPECT_NE(json.find("\"Field\":null,"), std::string::npos);
    EXPECT_NE(json.find("\"Error\":null,\"Instrument\":null,"), std::string::npos);
    EXPECT_NE(json.find("\"Verdict\":\"unknown\",\"Reasons\":[],\"Warnings\":[],"), std::string::npos);
    // A result with no image type counts as a light frame, so the computed flag is true here.
    EXPECT_TRUE(json.ends_with(",\"CnnModel\":null,\"CnnStretch\":0,\"IsLightFrame\":true}")) << json;
}

TEST(ScanCacheJson, WritesComputedValuesAndNonFiniteNumbersAsStrings) {
    const auto doc = nlohmann::ordered_json::parse(ScanCacheJson::WriteResult(FullResult()));
    // 3.1 x 1.2345 is 3.82695, which rounds to 3.83. MedianFwhm is 3.25 in this result and would
    // give 4.01, so the check also shows that PsfFwhm takes precedence when present.
    EXPECT_EQ(doc["FwhmArcsec"].get<double>(), 3.83); // PsfFwhm 3.1 x 1.2345, round 2
    EXPECT_EQ(doc["IsLightFrame"], true);
    // JSON has no literal for NaN or the infinities, so they appear as the quoted words NaN,
    // Infinity and -Infinity, both at the top level and inside lists.
    EXPECT_EQ(doc["ShapeSignature"][2], "NaN");
    EXPECT_EQ(doc["Field"]["E2"][0], "Infinity");
    EXPECT_EQ(doc["SkyRatio"], "-Infinity");
    EXPECT_EQ(doc["Plate"]["HasWcs"], true);
    EXPECT_EQ(doc["Object"], "M 31 \"Andromeda\"");
    const std::string json = ScanCacheJson::WriteResult(FullResult());
    EXPECT_NE(json.find("\"Object\":\"M 31 \\u0022Andromeda\\u0022\""), std::string::npos);
    EXPECT_NE(json.find("\"ShapeSignature\":[0.1,-0.2,\"NaN\",1E-07]"), std::string::npos);
}

TEST(ScanCacheJson, ResultRoundTripsEveryStoredField) {
    const FrameResult original = FullResult();
    const FrameResult back = ScanCacheJson::ReadResult(ScanCacheJson::WriteResult(original));
    // Comparing the two texts covers the written fields in one step. It also copes with NaN, which
    // would fail a field-by-field comparison but has the same spelling in both texts. The checks
    // that follow look at the values themselves, since two equal texts alone would not show what
    // was read.
    EXPECT_EQ(ScanCacheJson::WriteResult(back), ScanCacheJson::WriteResult(original));
    EXPECT_EQ(back.Path, original.Path);
    EXPECT_EQ(back.BackgroundNoise, 11.987654321);
    ASSERT_TRUE(back.ShapeSignature);
    EXPECT_TRUE(std::isnan((*back.ShapeSignature)[2]));
    ASSERT_TRUE(back.Field);
    EXPECT_TRUE(std::isnan(back.Field->Fwhm[1]));
    EXPECT_EQ(back.Field->E2[0], kInf);
    EXPECT_EQ(back.Field->Count, (std::vector<std::int32_t>{14, 0}));
    ASSERT_TRUE(back.Plate);
    EXPECT_TRUE(std::isnan(back.Plate->CdYX));
    EXPECT_EQ(back.SkyRatio, -kInf);
    EXPECT_EQ(back.BitDepth, -32);
    EXPECT_EQ(back.CnnModel, "v5");
}

TEST(ScanCacheJson, ReadingReplacesVerdictAndListsAndIgnoresComputedAndUnknownKeys) {
    // The stored verdict and lists are dropped, so a reloaded frame starts unjudged. FwhmArcsec is
    // worked out afresh: PsfFwhm is missing, so MedianFwhm 2.5 x PixelScale 2 gives 5.0 and the
    // stored 99 has no effect. An unknown key is skipped together with its nested value.
    const FrameResult r = ScanCacheJson::ReadResult(
        R"({"Verdict":"rejected","Reasons":["soft"],"Warnings":["x"],"FwhmArcsec":99,"IsLightFrame":false,)"
        R"("Unknown":{"a":[1]},"MedianFwhm":2.5,"PixelScale":2,"ImageType":"Flat"})");
    EXPECT_EQ(r.Verdict, "unknown");
    EXPECT_TRUE(r.Reasons.empty());
    EXPECT_TRUE(r.Warnings.empty());
    EXPECT_EQ(r.FwhmArcsec(), 5.0);
    EXPECT_FALSE(r.IsLightFrame());
    EXPECT_EQ(r.MedianFwhm, 2.5);
}

TEST(ScanCacheJson, MissingKeysKeepTheDefaults) {
    // Reading starts from a default FrameResult and overwrites just the keys it finds. AnalysisBin
    // therefore stays 1, not 0, when the text does not mention it.
    const FrameResult r = ScanCacheJson::ReadResult(R"({"NStars":3})");
    EXPECT_EQ(r.NStars, 3);
    EXPECT_EQ(r.AnalysisBin, 1);
    EXPECT_FALSE(r.PsfFwhm);
    EXPECT_EQ(r.Verdict, "unknown");
}

TEST(ScanCacheJson, NullsMakeOptionalFieldsAbsent) {
    // Null is the written form of an absent optional value. Path is not optional, so null gives it
    // an empty text instead. Plain numbers and booleans refuse null, as the table of bad records
    // shows.
    const FrameResult r = ScanCacheJson::ReadResult(
        R"({"PsfFwhm":null,"Field":null,"Plate":null,"Object":null,"ShapeSignature":null,"BitDepth":null,"Path":null})");
    EXPECT_FALSE(r.PsfFwhm);
    EXPECT_FALSE(r.Field);
    EXPECT_FALSE(r.Plate);
    EXPECT_FALSE(r.Object);
    EXPECT_FALSE(r.ShapeSignature);
    EXPECT_FALSE(r.BitDepth);
    EXPECT_EQ(r.Path, "");
}

// A stored number read back keeps its sign and value bit for bit; a bare -0 (the writer's form of a negative zero)
// is the double -0.0, not the integer 0.
struct ReadNumberCase {
    // Becomes the suffix of the generated test's name, where GoogleTest accepts just letters,
    // digits and underscores.
    const char* name;
    const char* json;
    // The value TailDx must hold after reading, compared by its bytes, so -0.0 and 0.0 are
    // different expectations.
    double tailDx;
};

// GoogleTest finds this overload through the argument's namespace and prints the JSON in its
// messages. Without it the struct would be shown as raw bytes.
void PrintTo(const ReadNumberCase& c, std::ostream* os) {
    *os << c.json;
}

class ScanCacheJsonReadNumberTest : public ::testing::TestWithParam<ReadNumberCase> {};

TEST_P(ScanCacheJsonReadNumberTest, KeepsTheBitsOfTheWrittenNumber) {
    const FrameResult r = ScanCacheJson::ReadResult(GetParam().json);
    const double expected = GetParam().tailDx;
    // The == operator treats -0.0 and 0.0 as equal, so the bytes are compared. The last line asks
    // for the sign separately for the same reason, after one more trip through the writer.
    EXPECT_EQ(std::memcmp(&r.TailDx, &expected, sizeof expected), 0) << r.TailDx;
    EXPECT_EQ(ScanCacheJson::ReadResult(ScanCacheJson::WriteResult(r)).TailDx, r.TailDx);
    EXPECT_EQ(std::signbit(ScanCacheJson::ReadResult(ScanCacheJson::WriteResult(r)).TailDx), std::signbit(expected));
}

// Negative zero is tried before a closing brace, before a comma, as a fraction and with an
// exponent. The ordinary negative numbers make sure that a leading -0 as in -0.25 is not taken for
// a zero. The last case puts the same characters after a colon and an escaped quote inside a text,
// where they are no number at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanCacheJsonReadNumberTest,
    ::testing::Values(ReadNumberCase{"NegativeZero", R"({"TailDx":-0})", -0.0},
                      ReadNumberCase{"NegativeZeroLast", R"({"Object":"x","TailDx":-0})", -0.0},
                      ReadNumberCase{"NegativeZeroBeforeAKey", R"({"TailDx":-0,"NStars":-0})", -0.0},
                      ReadNumberCase{"NegativeZeroFraction", R"({"TailDx":-0.0})", -0.0},
                      ReadNumberCase{"NegativeZeroExponent", R"({"TailDx":-0E0})", -0.0},
                      ReadNumberCase{"Zero", R"({"TailDx":0})", 0.0},
                      ReadNumberCase{"NegativeFraction", R"({"TailDx":-0.25})", -0.25},
                      ReadNumberCase{"NegativeSmall", R"({"TailDx":-0.0001})", -0.0001},
                      ReadNumberCase{"MinusZeroInsideAText", R"({"Object":"a:-0,\"-0","TailDx":1})", 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanCacheJson, AMinusZeroInsideATextIsLeftAlone) {
    // The text imitates a bare minus zero followed by a comma, a quote and a brace. The escaped
    // quote does not end the string, so a reader that handles -0 specially has to follow escapes
    // to know where the text stops.
    const FrameResult r = ScanCacheJson::ReadResult(R"({"Object":"a:-0,\"-0}","Filter":"-0"})");
    EXPECT_EQ(r.Object, "a:-0,\"-0}");
    EXPECT_EQ(r.Filter, "-0");
}

struct BadRecordCase {
    const char* name;
    const char* json;
};

void PrintTo(const BadRecordCase& c, std::ostream* os) {
    *os << c.json;
}

class ScanCacheJsonBadRecordTest : public ::testing::TestWithParam<BadRecordCase> {};

// Each case must end in InvalidDataException, whether the text is broken JSON or well-formed JSON
// of the wrong kind. Callers can then handle one exception type for a bad record.
TEST_P(ScanCacheJsonBadRecordTest, IsRefused) {
    EXPECT_THROW(ScanCacheJson::ReadResult(GetParam().json), InvalidDataException);
}

// Parsing is strict: comments and trailing commas are refused. Quoted numbers are refused too, and
// nan in lower case is not the accepted spelling NaN. 2147483648 is one more than a signed 32-bit
// integer can hold. A numeric Verdict is refused although the verdict's value is discarded on
// reading, so its kind is checked all the same.
INSTANTIATE_TEST_SUITE_P(Cases, ScanCacheJsonBadRecordTest,
                         ::testing::Values(BadRecordCase{"TopLevelNull", "null"}, BadRecordCase{"TopLevelArray", "[]"},
                                           BadRecordCase{"NotJson", "{\"NStars\":"},
                                           BadRecordCase{"TrailingComma", "{\"NStars\":1,}"},
                                           BadRecordCase{"Comment", "{/*x*/\"NStars\":1}"},
                                           BadRecordCase{"NullForPlainNumber", "{\"MedianFwhm\":null}"},
                                           BadRecordCase{"NullForBoolean", "{\"Measured\":null}"},
                                           BadRecordCase{"QuotedNumber", "{\"MedianFwhm\":\"2.5\"}"},
                                           BadRecordCase{"LowerCaseNaN", "{\"MedianFwhm\":\"nan\"}"},
                                           BadRecordCase{"FractionForInteger", "{\"NStars\":1.5}"},
                                           BadRecordCase{"IntegerOutOfRange", "{\"NStars\":2147483648}"},
                                           BadRecordCase{"NumberForText", "{\"Object\":5}"},
                                           BadRecordCase{"NumberInFieldCounts", "{\"Field\":{\"Count\":[1.5]}}"},
                                           BadRecordCase{"WrongVerdictKind", "{\"Verdict\":3}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanCacheJson, HeaderRoundTripsInOrderWithKeysIgnoringCase) {
    HeaderDictionary header;
    header.Set("SIMPLE", "T");
    header.Set("OBJECT", "M31 <core>");
    header.Set("DATE-OBS", "2026-10-12T20:47:14");
    header.Set("Filter", "");
    const std::string json = ScanCacheJson::WriteHeader(header);
    EXPECT_EQ(json, "{\"SIMPLE\":\"T\",\"OBJECT\":\"M31 \\u003Ccore\\u003E\",\"DATE-OBS\":\"2026-10-12T20:47:14\","
                    "\"Filter\":\"\"}");
    const auto back = ScanCacheJson::ReadHeader(json);
    ASSERT_EQ(back->Size(), 4u);
    // Find returns a pointer that is null for a missing key, so it is asserted before being
    // dereferenced. The lower-case key finds the entry stored as OBJECT.
    ASSERT_NE(back->Find("object"), nullptr);
    EXPECT_EQ(*back->Find("object"), "M31 <core>");
    std::vector<std::string> keys;
    for (const auto& [key, value] : *back)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"SIMPLE", "OBJECT", "DATE-OBS", "Filter"}));
}

TEST(ScanCacheJson, HeaderNullIsEmptyAndOtherKindsAreRefused) {
    // A null document reads as an empty header and a null value as an empty text, whereas numbers
    // and arrays raise an exception.
    EXPECT_TRUE(ScanCacheJson::ReadHeader("null")->Empty());
    EXPECT_EQ(*ScanCacheJson::ReadHeader("{\"A\":null}")->Find("a"), "");
    EXPECT_THROW(ScanCacheJson::ReadHeader("{\"A\":1}"), InvalidDataException);
    EXPECT_THROW(ScanCacheJson::ReadHeader("[]"), InvalidDataException);
}

} // namespace
