// The upload preview's JSON indentation: member order, number texts and string values survive unchanged, and
// the indented text less its insignificant white space is the compact text byte for byte.
#include "viewmodels/MainViewModel.h"

#include "common/Errors.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::testing {
namespace {

// The text without the white space between tokens (white space inside strings stays).
std::string Compact(const std::string& json) {
    // Copies everything inside quotes and drops blanks, tabs and line ends elsewhere. It does not
    // check that the text is JSON.
    std::string out;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string: in "a\" b" the blank after the quote is kept. The bound guards a backslash
            // at the very end.
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

struct IndentCase {
    const char* Name;
    const char* Input;
    const char* Expected;
};

class IndentTable : public ::testing::TestWithParam<IndentCase> {};

TEST_P(IndentTable, IndentsAndKeepsEveryText) {
    const IndentCase& c = GetParam();
    const QString indented = MainViewModel::Indent(QString::fromUtf8(c.Input));
    EXPECT_EQ(indented.toStdString(), std::string(c.Expected));
    // Both sides are compacted, so this check does not depend on the layout written in the table;
    // it fails if a digit, an escape or the order of members changes.
    EXPECT_EQ(Compact(indented.toStdString()), Compact(c.Input));
}

INSTANTIATE_TEST_SUITE_P(
    Indent, IndentTable,
    ::testing::Values(
        IndentCase{"MembersKeepTheirOrder", R"({"b":1,"a":2,"C":3})", "{\n  \"b\": 1,\n  \"a\": 2,\n  \"C\": 3\n}"},
        IndentCase{"NumberTextsStayAsWritten", R"({"x":1.50,"y":1E+16,"z":-0,"w":1e-05,"v":0.10})",
                   "{\n  \"x\": 1.50,\n  \"y\": 1E+16,\n  \"z\": -0,\n  \"w\": 1e-05,\n  \"v\": 0.10\n}"},
        IndentCase{"BigIntegersStayWhole", R"([12345678901234567890,-9223372036854775808,123456789012345678901234])",
                   "[\n  12345678901234567890,\n  -9223372036854775808,\n  123456789012345678901234\n]"},
        IndentCase{"NestedRecordsIndentTwoBlanksPerLevel", R"({"a":{"b":[1,{"c":null}]},"d":true})",
                   "{\n  \"a\": {\n    \"b\": [\n      1,\n      {\n        \"c\": null\n      }\n    ]\n  },\n"
                   "  \"d\": true\n}"},
        IndentCase{"EmptyContainersStayOnTheirKeysLine", R"({"a":[],"b":{},"c":false})",
                   "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": false\n}"},
        IndentCase{"StringsKeepTheirEscapes",
                   R"({"path":"C:\\night\\m31 \u002B 1.fits","tags":["a\u003Cb","\u00E9t\u00E9"],"n":"12"})",
                   "{\n  \"path\": \"C:\\\\night\\\\m31 \\u002B 1.fits\",\n  \"tags\": [\n    \"a\\u003Cb\",\n"
                   "    \"\\u00E9t\\u00E9\"\n  ],\n  \"n\": \"12\"\n}"},
        IndentCase{"NumbersInsideStringsAreNotNumbers", R"({"a":"-1.50 e5","b":2.50})",
                   "{\n  \"a\": \"-1.50 e5\",\n  \"b\": 2.50\n}"},
        IndentCase{"ATopLevelScalar", "3.140", "3.140"}),
    [](const ::testing::TestParamInfo<IndentCase>& info) { return std::string(info.param.Name); });

// White space already in the input is dropped and laid out anew, so text that is already indented
// does not gain extra blanks.
TEST(Indent, AcceptsWhiteSpaceInTheInput) {
    EXPECT_EQ(MainViewModel::Indent(QStringLiteral(" { \"a\" : [ 1 , 2 ] } \n")).toStdString(),
              "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

TEST(Indent, RefusesWhatIsNotJson) {
    // Nothing at all, an open brace, a missing value, a trailing comma, one brace too many and a
    // cut-off word. The text is added to the message so that a failure names its case.
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1}}", "nul"})
        EXPECT_THROW(MainViewModel::Indent(QString::fromUtf8(text)), InvalidDataException) << text;
}

} // namespace
} // namespace vantorel::testing
