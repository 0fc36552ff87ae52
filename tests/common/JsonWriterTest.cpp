/*
 * Pins down the exact text the JSON writer produces, as the expectations compare whole strings.
 * Number formatting and escaping are tested through static functions and tables of named cases,
 * then the writer itself, whose calls chain and must follow the nesting of the document. The style
 * given at construction chooses indented or compact output and also what happens to numbers that
 * JSON cannot express. Misplaced calls throw std::logic_error, while a number that cannot be
 * written throws InvalidDataException.
 */
#include "common/JsonWriter.h"

#include "common/Errors.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

using namespace vantorel;

namespace {

struct NumberCase {
    const char* name;
    double value;
    const char* expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, WritesShortestRoundTripForm) {
    EXPECT_EQ(JsonWriter::FormatNumber(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNumberTest,
    ::testing::Values(NumberCase{"Zero", 0.0, "0"}, NumberCase{"NegativeZero", -0.0, "-0"}, NumberCase{"One", 1.0, "1"},
                      NumberCase{"Width", 1280.0, "1280"}, NumberCase{"Scale", 1.25, "1.25"},
                      NumberCase{"Tenth", 0.1, "0.1"}, NumberCase{"Negative", -2.5, "-2.5"},
                      NumberCase{"SumOfTenths", 0.1 + 0.2, "0.30000000000000004"},
                      NumberCase{"FifteenDigits", 123456789012345.0, "123456789012345"},
                      NumberCase{"SixteenDigits", 1234567890123456.0, "1234567890123456"},
                      NumberCase{"PowerFifteen", 1e15, "1E+15"}, NumberCase{"PowerSixteen", 1e16, "1E+16"},
                      NumberCase{"LargeFraction", 12345678901234567890.0, "1.2345678901234567E+19"},
                      NumberCase{"TenThousandth", 0.0001, "0.0001"}, NumberCase{"SmallFraction", 0.00012, "0.00012"},
                      NumberCase{"HundredThousandth", 0.00001, "1E-05"}, NumberCase{"SmallMantissa", 1.5e-7, "1.5E-07"},
                      NumberCase{"Denormal", 5e-324, "5E-324"},
                      NumberCase{"Largest", std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
                      NumberCase{"Int32Max", 2147483647.0, "2147483647"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonNumber, RandomDoublesReadBackExactly) {
    // The seed is fixed so that a failure can be repeated, and it is printed with the failing
    // text.
    const unsigned seed = 20261217;
    std::mt19937_64 random(seed);
    for (int i = 0; i < 20000; ++i) {
        double value;
        // Random bit patterns reach all magnitudes, including denormals, which a uniform range of
        // values would hardly touch. Patterns for infinity and NaN, about 1 in 2048, are drawn
        // again because FormatNumber throws on them.
        do {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } while (!std::isfinite(value));
        // The longest exponent form has a sign, 17 digits, a point and an exponent such as E-308:
        // 1 + 17 + 1 + 5 = 24 characters, the limit asserted at the end of the loop.
        const std::string text = JsonWriter::FormatNumber(value);
        double back = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        // The parser stops at the first character it cannot use, so the end pointer shows whether
        // the whole text was a number.
        ASSERT_EQ(result.ptr, text.data() + text.size()) << text << " seed " << seed;
        // Comparing bytes also tells -0 from 0, which == would treat as equal.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text << " seed " << seed;
        // The shortest form: never more than 17 significant digits.
        ASSERT_LE(text.size(), 24u) << text;
    }
}

struct EscapeCase {
    const char* name;
    // A std::string rather than a char pointer, because one case contains a zero byte and needs
    // its length of 4 given explicitly.
    std::string input;
    const char* expected;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapeTest, EscapesAsTheFilesRequire) {
    std::string out;
    JsonWriter::AppendEscaped(out, GetParam().input);
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscapeTest,
    ::testing::Values(EscapeCase{"Plain", "M31 Ha_300s/frame.fits", "M31 Ha_300s/frame.fits"},
                      EscapeCase{"WindowsPath", "D:\\Astro\\M31", "D:\\\\Astro\\\\M31"},
                      EscapeCase{"LineBreaksAndTab", "a\nb\rc\td", "a\\nb\\rc\\td"},
                      EscapeCase{"Quote", "say \"hi\"", "say \\u0022hi\\u0022"},
                      EscapeCase{"HtmlCharacters", "<a>&'+`", "\\u003Ca\\u003E\\u0026\\u0027\\u002B\\u0060"},
                      EscapeCase{"AccentedLetter", "Pl\xC3\xA9iades", "Pl\\u00E9iades"},
                      EscapeCase{"ThreeByteCharacter", "\xE2\x82\xAC", "\\u20AC"},
                      EscapeCase{"BeyondBmp", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
                      EscapeCase{"ControlCharacters", std::string("\x01\x08\x0C\x00", 4),
                                 "\\u0001\\u0008\\u000C\\u0000"},
                      EscapeCase{"Delete", "\x7F", "\\u007F"}, EscapeCase{"InvalidByte", "a\xFFz", "a\\uFFFDz"},
                      EscapeCase{"TruncatedSequence", "a\xC3", "a\\uFFFD"},
                      EscapeCase{"OverlongSlash", "\xC0\xAF", "\\uFFFD\\uFFFD"},
                      EscapeCase{"EncodedSurrogate", "\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonWriter, SettingsStyleIndentsWithTwoBlanksAndKeepsEmptyContainersOnTheKeyLine) {
    JsonWriter w(JsonStyle::Settings);
    w.BeginObject();
    w.Key("Width").Double(1280);
    w.Key("X").Null();
    w.Key("Maximized").Bool(false);
    w.Key("Folders").BeginArray().EndArray();
    w.Key("Map").BeginObject().EndObject();
    w.Key("List").BeginArray();
    w.BeginObject().Key("Path").String("a").Key("Frames").Int(3).EndObject();
    w.String("b");
    w.EndArray();
    w.Key("Ids").BeginObject().Key("rig").Int(-42).EndObject();
    w.EndObject();
    // The document counts as complete once the outermost object is closed; its text then ends at
    // the brace, without a final line break.
    EXPECT_TRUE(w.IsComplete());
    EXPECT_EQ(w.Text(), "{\n"
                        "  \"Width\": 1280,\n"
                        "  \"X\": null,\n"
                        "  \"Maximized\": false,\n"
                        "  \"Folders\": [],\n"
                        "  \"Map\": {},\n"
                        "  \"List\": [\n"
                        "    {\n"
                        "      \"Path\": \"a\",\n"
                        "      \"Frames\": 3\n"
                        "    },\n"
                        "    \"b\"\n"
                        "  ],\n"
                        "  \"Ids\": {\n"
                        "    \"rig\": -42\n"
                        "  }\n"
                        "}");
}

TEST(JsonWriter, CompactStyleHasNoWhiteSpace) {
    JsonWriter w(JsonStyle::CacheRecord);
    w.BeginObject().Key("A").BeginArray().Double(1.5).Null().EndArray().Key("B <").String("x y").EndObject();
    EXPECT_EQ(w.Text(), "{\"A\":[1.5,null],\"B \\u003C\":\"x y\"}");
}

TEST(JsonWriter, CompactStylesWriteNonFiniteNumbersAsStrings) {
    // JSON has no literal for these three values, so both compact styles write them as quoted
    // names.
    for (const auto style : {JsonStyle::CacheRecord, JsonStyle::ServiceBody}) {
        JsonWriter w(style);
        w.BeginArray()
            .Double(std::numeric_limits<double>::quiet_NaN())
            .Double(std::numeric_limits<double>::infinity())
            .Double(-std::numeric_limits<double>::infinity())
            .EndArray();
        EXPECT_EQ(w.Text(), "[\"NaN\",\"Infinity\",\"-Infinity\"]");
    }
}

TEST(JsonWriter, SettingsStyleRefusesNonFiniteNumbers) {
    JsonWriter w(JsonStyle::Settings);
    w.BeginObject().Key("Width");
    EXPECT_THROW(w.Double(std::numeric_limits<double>::quiet_NaN()), InvalidDataException);
    // FormatNumber knows no style, so it refuses infinity whatever style a caller writes in.
    EXPECT_THROW(JsonWriter::FormatNumber(std::numeric_limits<double>::infinity()), InvalidDataException);
}

// Only a missing optional becomes null; a present but empty string is still written as two quotes.
TEST(JsonWriter, OptionalValuesWriteNullWhenAbsent) {
    JsonWriter w;
    w.BeginArray()
        .Double(std::optional<double>())
        .Int(std::optional<std::int32_t>(7))
        .String(std::optional<std::string>())
        .String(std::optional<std::string>(""))
        .EndArray();
    EXPECT_EQ(w.Text(), "[null,7,null,\"\"]");
}

TEST(JsonWriter, RejectsMisuse) {
    JsonWriter a;
    a.BeginObject();
    EXPECT_THROW(a.Int(1), std::logic_error); // a value without a key
    JsonWriter b;
    b.BeginArray();
    EXPECT_THROW(b.Key("k"), std::logic_error);
    // The open container is an array, so closing it as an object is refused. The same writer is
    // used again after the rejected key above.
    EXPECT_THROW(b.EndObject(), std::logic_error);
    JsonWriter c;
    c.Int(1);
    // A single number at the top level is already a whole document, which leaves no place for a
    // second value.
    EXPECT_TRUE(c.IsComplete());
    EXPECT_THROW(c.Int(2), std::logic_error);
}

} // namespace
