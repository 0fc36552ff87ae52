/*
 * Checks the sign-in log from two sides: the text filter that replaces secret values with their
 * length, and the writer that appends time-stamped entries to signin.log. The filter is tested as
 * a pure function on a table of strings. The writer tests each create a TempHome first, because
 * Write takes no path and finds its file through the redirected data folder.
 */
#include "state/SyncLog.h"

#include "tests/state/TempHome.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantorel {
namespace {

using testing::ReadTestFile;
using testing::TempHome;
using testing::WriteTestFile;

struct RedactCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* Name;
    const char* Input;
    const char* Expected;
};

class SyncLogRedact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(SyncLogRedact, HidesValuesBehindTheirLength) {
    EXPECT_EQ(SyncLog::Redact(QString::fromUtf8(GetParam().Input)).toStdString(), GetParam().Expected);
}

// A plain value ends at an ampersand, blank or quote: ab"cd counts 2 characters and keeps the
// rest. In JSON the blanks around the colon are dropped. Lengths are in UTF-16 units, so a
// two-byte and a four-byte UTF-8 character give 1 + 2 = 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncLogRedact,
    ::testing::Values(
        RedactCase{"QueryKeys", "/callback?token=abcd&state=wxyz", "/callback?token=<4 chars>&state=<4 chars>"},
        RedactCase{"AllFourQueryKeys", "token=a apiToken=bb access_token=ccc state=dddd",
                   "token=<1 chars> apiToken=<2 chars> access_token=<3 chars> state=<4 chars>"},
        RedactCase{"KeepsKeyCase", "TOKEN=secret", "TOKEN=<6 chars>"},
        RedactCase{"ValueEndsAtQuote", "x token=ab\"cd", "x token=<2 chars>\"cd"},
        RedactCase{"KeyInsideAWordIsKept", "mytoken=abc refresh_token=abc", "mytoken=abc refresh_token=abc"},
        RedactCase{"JsonMember", "{\"apiToken\" : \"abcdef\", \"username\":\"ada\"}",
                   "{\"apiToken\":\"<6 chars>\", \"username\":\"ada\"}"},
        RedactCase{"JsonRefreshToken", "{\"refreshToken\":\"xy\"}", "{\"refreshToken\":\"<2 chars>\"}"},
        RedactCase{"JsonEmptyValue", "{\"token\":\"\"}", "{\"token\":\"<0 chars>\"}"},
        RedactCase{"NonAsciiCountsUtf16Units", "state=\xC3\xA9\xF0\x9F\x94\x91", "state=<3 chars>"},
        RedactCase{"NothingToHide", "GET /api/v1/list/locations -> 404", "GET /api/v1/list/locations -> 404"},
        RedactCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.Name); });

TEST(SyncLog, WritesTimeStampTwoBlanksTextAndCrLf) {
    TempHome home;
    SyncLog::Write(QStringLiteral("first"));
    SyncLog::Write(QStringLiteral("zwei \u00fc"));
    const std::string text = ReadTestFile(home.DataFolder() / "signin.log");
    // In the raw string, \r\n reaches the regex engine as escapes. The anchors make the pattern
    // span the whole file, so both entries must be there in call order, with the ü stored as
    // UTF-8.
    const QRegularExpression line(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  first\r\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  zwei ü\r\n$)"));
    EXPECT_TRUE(line.match(QString::fromUtf8(text)).hasMatch()) << text;
}

struct SizeCase {
    const char* Name;
    std::uintmax_t ExistingBytes;
    bool Kept;
};

class SyncLogSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SyncLogSize, AFileOverTheLimitStartsAgain) {
    TempHome home;
    const auto path = home.DataFolder() / "signin.log";
    WriteTestFile(path, std::string(GetParam().ExistingBytes, 'x'));
    SyncLog::Write(QStringLiteral("next"));
    const std::string text = ReadTestFile(path);
    const std::size_t entry = std::string("yyyy-MM-dd HH:mm:ss.fff  next\r\n").size();
    // The entry is 23 + 2 + 4 + 2 = 31 bytes. The limit of 262,144 bytes is compared with the size
    // before writing: a file of exactly that size grows to 262,175, while one byte more leaves
    // just the 31 of the new entry.
    EXPECT_EQ(text.size(), (GetParam().Kept ? GetParam().ExistingBytes : 0) + entry);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncLogSize,
                         ::testing::Values(SizeCase{"ExactlyTheLimit", 262'144, true},
                                           SizeCase{"OneByteOver", 262'145, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.Name); });

TEST(SyncLog, RecreatesADeletedFolderAndSwallowsAnUnwritableFile) {
    TempHome home;
    SyncLog::Write(QStringLiteral("one"));
    std::filesystem::remove_all(home.DataFolder());
    SyncLog::Write(QStringLiteral("two"));
    EXPECT_NE(ReadTestFile(home.DataFolder() / "signin.log").find("  two\r\n"), std::string::npos);

    // A folder in the log file's place: the entry is lost, nothing is thrown.
    std::filesystem::remove(home.DataFolder() / "signin.log");
    // A directory under this name makes opening the log for writing fail, whatever rights the
    // test's user has.
    std::filesystem::create_directories(home.DataFolder() / "signin.log");
    EXPECT_NO_THROW(SyncLog::Write(QStringLiteral("three")));
}

} // namespace
} // namespace vantorel
