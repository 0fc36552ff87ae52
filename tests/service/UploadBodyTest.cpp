/*
 * Checks the body sent to the server: one JSON text per frame, each ended by a line feed, all
 * packed into one gzip stream. The body tests unpack the result with zlib and compare it with
 * texts from SyncJsonContext::Write, so they cover joining and compression, while the JSON tests
 * pin down the form of a single line. The last group covers how a Retry-After header becomes a
 * waiting time, with the current time passed in so that dates give fixed results.
 */
#include "service/UploadBody.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Inflates a whole gzip stream; fails the test on a damaged one.
std::string Gunzip(const QByteArray& body) {
    // Zeroed because inflateInit2 reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream stream{};
    // 15 asks for the largest window and 16 more makes zlib accept a gzip wrapper only. EXPECT is
    // used because ASSERT cannot return from a function with a result.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // The cast only satisfies zlib's non-const pointer type; inflate reads the input and does not
    // change it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = static_cast<uInt>(body.size());
    std::string out;
    int rc = Z_OK;
    // The whole input is handed over at once, so each round only renews the output space. A stream
    // cut short ends the loop too: without progress inflate returns Z_BUF_ERROR, and the check for
    // Z_STREAM_END then fails.
    while (rc == Z_OK) {
        char buffer[4096];
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        // Adds only the filled part: with 1000 bytes still free, 4096 - 1000 = 3096 bytes are
        // taken.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip trailer";
    inflateEnd(&stream);
    return out;
}

// The angle brackets and the "ü" are there for the escaping test; an absent hfr gives a null in
// the JSON.
NinaUploadRequest Line(const QString& path, std::optional<double> hfr) {
    NinaUploadRequest line;
    line.ImageMetaDataRecord.FilePath = path;
    line.ImageMetaDataRecord.HFR = hfr;
    line.AcquisitionMetaDataRecord.TargetName = QStringLiteral("M 31 <Andromeda>");
    line.Labels = QStringList{QStringLiteral("a"), QStringLiteral("ü")};
    return line;
}

TEST(UploadBody, DecompressesToTheLinesEachEndedByOneLineFeed) {
    const std::vector<NinaUploadRequest> lines{Line(QStringLiteral("/n/a.fits"), 2.5),
                                               Line(QStringLiteral("/n/b.fits"), std::nullopt)};
    const QByteArray body = BuildUploadBody(lines);
    // A gzip header takes 10 bytes and its trailer 8, so anything shorter cannot be whole. It also
    // guards the two index reads below.
    ASSERT_GE(body.size(), 18);
    EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x1f); // gzip magic
    EXPECT_EQ(static_cast<unsigned char>(body[1]), 0x8b);
    // The last line ends with a line feed as well; it is an ending, not a separator.
    EXPECT_EQ(Gunzip(body), SyncJsonContext::Write(lines[0]) + "\n" + SyncJsonContext::Write(lines[1]) + "\n");
    // The same lines give the same bytes: a retry resends exactly what the first attempt sent.
    EXPECT_EQ(BuildUploadBody(lines), body);
}

TEST(UploadBody, ALongBodySpanningManyOutputChunksStaysWhole) {
    // Random file names defeat the compression, so the output runs over several of the writer's chunks.
    std::mt19937 random(20261218);
    // 3000 names of 80 random letters hold about 4.7 bits per letter, or some 141,000 bytes that
    // cannot be squeezed out. That is above the 131,072 bytes asked for below.
    std::vector<NinaUploadRequest> lines;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        QString path = QStringLiteral("/n/");
        // The plain remainder keeps the letters the same with every standard library, which a
        // distribution class would not promise.
        for (int c = 0; c < 80; ++c)
            path += QChar(u'a' + static_cast<char16_t>(random() % 26));
        lines.push_back(Line(path, i * 0.01));
        expected += SyncJsonContext::Write(lines.back()) + "\n";
    }
    const QByteArray body = BuildUploadBody(lines);
    // Guards the test's own premise: a smaller body would pass without crossing chunk borders.
    EXPECT_GT(body.size(), 2 * 64 * 1024);
    EXPECT_EQ(Gunzip(body), expected);
}

TEST(UploadBody, AnEmptyListIsAnEmptyGzipStream) {
    // A body of zero bytes would fail inside Gunzip, which insists on a proper stream end.
    EXPECT_EQ(Gunzip(BuildUploadBody({})), "");
}

TEST(UploadLineJson, WritesEveryKeyInOrderWithNulls) {
    NinaUploadRequest line;
    const auto json = nlohmann::ordered_json::parse(SyncJsonContext::Write(line));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // Compares spelling and order exactly; note the capital in "Checksum" beside the small first
    // letters of the others.
    EXPECT_EQ(keys, (std::vector<std::string>{"imageMetaDataRecord", "acquisitionMetaDataRecord", "weatherRecord",
                                              "Checksum", "labels"}));
    // The counts catch a field that is added or dropped, and the loop below shows that unset
    // fields are written as null instead of being left out.
    EXPECT_EQ(json["imageMetaDataRecord"].size(), 38u);
    EXPECT_EQ(json["acquisitionMetaDataRecord"].size(), 14u);
    EXPECT_EQ(json["weatherRecord"].size(), 12u);
    for (const auto* record :
         {&json["imageMetaDataRecord"], &json["acquisitionMetaDataRecord"], &json["weatherRecord"]})
        for (const auto& [key, value] : record->items())
            EXPECT_TRUE(value.is_null()) << key;
    EXPECT_TRUE(json["Checksum"].is_null());
    EXPECT_TRUE(json["labels"].is_null());
    EXPECT_EQ(json["imageMetaDataRecord"].begin().key(), "FilePath");
    EXPECT_EQ((--json["imageMetaDataRecord"].end()).key(), "YPIXSZ");
    EXPECT_EQ(json["weatherRecord"].begin().key(), "CloudCover");
    EXPECT_EQ((--json["weatherRecord"].end()).key(), "WindSpeed");
}

TEST(UploadLineJson, IsCompactWithEscapedTextAndShortestNumbers) {
    NinaUploadRequest line = Line(QStringLiteral("/n/a.fits"), 2.5);
    line.ImageMetaDataRecord.NAXIS1 = 4144;
    line.WeatherRecord.WindSpeed = 10.0;
    line.Checksum = QStringLiteral("ab");
    const std::string text = SyncJsonContext::Write(line);
    // The body separates lines by line feeds, so a raw one inside a JSON text would split it in
    // two.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find(R"("FilePath":"/n/a.fits")"), std::string::npos);
    // The comma belongs to the pattern: it proves that the number ends there and is not 2.50.
    EXPECT_NE(text.find(R"("HFR":2.5,)"), std::string::npos);
    EXPECT_NE(text.find(R"("NAXIS1":4144,)"), std::string::npos);
    // 10.0 is written without a fraction, and the brace shows that WindSpeed closes its record.
    EXPECT_NE(text.find(R"("WindSpeed":10})"), std::string::npos);
    EXPECT_NE(text.find(R"("TargetName":"M 31 \u003CAndromeda\u003E")"), std::string::npos);
    EXPECT_NE(text.find(R"("Checksum":"ab","labels":["a","\u00FC"]})"), std::string::npos);
}

struct RetryCase {
    const char* Name;
    // An empty text stands for a response without the header.
    const char* Header;
    milliseconds Expected;
};

class ResolveRetryAfterTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ResolveRetryAfterTest, ChoosesTheServersDelayOrTheFallback) {
    // Fixed at 07:28:00 UTC; the dates in the cases are measured from here.
    const QDateTime now(QDate(2015, 10, 21), QTime(7, 28, 0), Qt::UTC);
    EXPECT_EQ(ResolveRetryAfter(QByteArray(GetParam().Header), seconds(4), now), GetParam().Expected);
}

// Zero, negative, unreadable, past and present values all give the 4 second fallback, so none of
// them leads to an immediate retry. A later date gives the difference: 07:28:30 is 30 seconds
// away, and 09:29:00 +0200 is 07:29:00 UTC, so 60 seconds.
INSTANTIATE_TEST_SUITE_P(Headers, ResolveRetryAfterTest,
                         ::testing::Values(RetryCase{"Absent", "", seconds(4)}, RetryCase{"Zero", "0", seconds(4)},
                                           RetryCase{"Seconds", "120", seconds(120)},
                                           RetryCase{"Padded", " 7 ", seconds(7)},
                                           RetryCase{"Negative", "-5", seconds(4)},
                                           RetryCase{"Garbage", "soon", seconds(4)},
                                           RetryCase{"FutureDate", "Wed, 21 Oct 2015 07:28:30 GMT", seconds(30)},
                                           RetryCase{"PastDate", "Wed, 21 Oct 2015 07:27:00 GMT", seconds(4)},
                                           RetryCase{"NowDate", "Wed, 21 Oct 2015 07:28:00 GMT", seconds(4)},
                                           RetryCase{"DateWithOffset", "Wed, 21 Oct 2015 09:29:00 +0200", seconds(60)}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vantorel
