#include "service/VantorelClient.h"

#include "service/ClientIdentity.h"
#include "service/VantorelAuth.h"
#include "sessions/SyncJsonContext.h"
#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeService;
using testing::RunSync;
using testing::TempHome;
using Result = ServiceResult<std::optional<BulkUploadResponse>>;

// The stand-in's first account owns location 11 and equipment 21.
constexpr std::int64_t kLocation = 11;
constexpr std::int64_t kEquipment = 21;

// The program's arrangement: one HTTP client with the identity headers, the sign-in state and the service client,
// signed in as the stand-in's first account; time only moves when the client sleeps.
struct Connection {
    explicit Connection(const QString& baseUrl, bool signIn = true)
        : Http(std::chrono::seconds(30)), Auth(Http), Client(Http, Auth) {
        ClientIdentity::Apply(Http);
        Http.AddDefaultHeader("Accept", "application/json");
        Auth.BaseUrl = baseUrl + QStringLiteral("/");
        if (signIn)
            RunSync(Auth.UseApiTokenAsync(QStringLiteral("ada-api-token")));
        Client.SetClock([this] { return Now; });
        // Records the wait that the client asked for, gives the event loop one real millisecond,
        // then moves the fake clock by the full wait. A 60 second wait thus costs about a
        // millisecond, yet the client finds the minute gone when it resumes.
        Client.SetSleep([this](milliseconds wait) -> QCoro::Task<> {
            Sleeps.push_back(wait);
            co_await QCoro::sleepFor(milliseconds(1));
            Now += wait;
        });
    }

    // Blocks until the upload coroutine has finished, with all its retries, so a test can look at
    // Sleeps and the request log straight afterwards.
    Result Upload(std::vector<NinaUploadRequest> lines) {
        return RunSync(Client.UploadBulkAsync(std::move(lines), kLocation, kEquipment));
    }

    // The declaration order matters: Auth is constructed from Http, and Client from both, so Http
    // has to come first.
    HttpClient Http;
    VantorelAuth Auth;
    VantorelClient Client;
    // Moves only in the sleep hook and where a test adds to it.
    std::chrono::steady_clock::time_point Now{seconds(1000)};
    // The waits in the order in which they were asked for, without the shortened real ones.
    std::vector<milliseconds> Sleeps;
};

// The two lines fill different fields, a number and a target name in one and a list of labels in
// the other, so comparing the body covers several kinds of value.
std::vector<NinaUploadRequest> TwoLines() {
    std::vector<NinaUploadRequest> lines(2);
    lines[0].ImageMetaDataRecord.FilePath = QStringLiteral("/nights/m31/Light_0001.fits");
    lines[0].ImageMetaDataRecord.HFR = 2.35;
    lines[0].AcquisitionMetaDataRecord.TargetName = QStringLiteral("M 31");
    lines[1].ImageMetaDataRecord.FilePath = QStringLiteral("/nights/m31/Light_0002.fits");
    lines[1].Labels = QStringList{QStringLiteral("Ha")};
    return lines;
}

// Returns copies of the logged upload requests, oldest first. The target includes the query
// string, so it is matched by its beginning: rfind with position 0 can only find the path at the
// very start.
std::vector<nlohmann::json> UploadRequests(const FakeService& service) {
    std::vector<nlohmann::json> uploads;
    for (const auto& request : service.Requests())
        if (request["target"].get<std::string>().rfind("/api/v1/nina/upload/bulk", 0) == 0)
            uploads.push_back(request);
    return uploads;
}

TEST(VantorelClientUpload, SendsTheLinesAsGzipNdjsonAndReadsTheAnswer) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    // Kept const so that Upload works on a copy; the originals are needed below to build the
    // expected body.
    const auto lines = TwoLines();
    const Result result = connection.Upload(lines);

    EXPECT_EQ(result.Error, QString());
    ASSERT_TRUE(result.Value);
    EXPECT_TRUE(result.Value->Success);
    EXPECT_EQ(result.Value->Received, 2);
    EXPECT_EQ(result.Value->Staged, 2);
    EXPECT_TRUE(result.Value->BatchId);

    const auto uploads = UploadRequests(service);
    ASSERT_EQ(uploads.size(), 1u);
    const auto& request = uploads[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["target"], "/api/v1/nina/upload/bulk?location=11&equipment=21");
    EXPECT_EQ(request["headers"]["Content-Type"], "application/x-ndjson");
    EXPECT_EQ(request["headers"]["Content-Encoding"], "gzip");
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer ada-api-token");
    // The stand-in logs the body decompressed: each line's JSON followed by one line feed.
    EXPECT_EQ(request["body"], SyncJsonContext::Write(lines[0]) + "\n" + SyncJsonContext::Write(lines[1]) + "\n");
}

TEST(VantorelClientUpload, NeedsASignInAndLines) {
    TempHome home;
    FakeService service;
    Connection signedOut(service.BaseUrl(), false);
    EXPECT_EQ(signedOut.Upload({}).Error, QStringLiteral("Not signed in to Vantorel.")) << "the token comes first";
    EXPECT_EQ(signedOut.Upload(TwoLines()).Error, QStringLiteral("Not signed in to Vantorel."));
    // Signed in only after the signed-out checks, because the token goes into the secret store.
    Connection signedIn(service.BaseUrl());
    const Result empty = signedIn.Upload({});
    EXPECT_EQ(empty.Error, QStringLiteral("Nothing selected to upload."));
    EXPECT_FALSE(empty.Value);
    // Covers all three refusals above: each was decided before any upload request went out.
    EXPECT_TRUE(UploadRequests(service).empty());
}

TEST(VantorelClientUpload, AnUnreachableServerFailsTheUpload) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    // Swapped after the sign-in, so only the upload meets the loopback port where normally nothing
    // listens.
    connection.Auth.BaseUrl = QStringLiteral("http://127.0.0.1:1");
    const Result result = connection.Upload(TwoLines());
    // Only the prefix is compared, since the rest of the text depends on how the connection
    // failed.
    EXPECT_TRUE(result.Error.startsWith(QStringLiteral("Upload failed: "))) << result.Error.toStdString();
    EXPECT_FALSE(result.Value);
}

// One scripted answer of the stand-in, served before its own.
struct Fault {
    int Status;
    std::string Body;
    // Kept as text because the header may hold seconds or an HTTP date; without a value the answer
    // carries no such header.
    std::optional<std::string> RetryAfter;
    int Times = 1;
};

struct UploadCase {
    const char* Name;
    std::vector<Fault> Faults;
    const char* Error;    // "" for none
    // Independent of Error: a 500 whose body is a readable record gives both, and a 200 with the
    // plain text "fine" gives neither.
    bool HasAnswer;       // a BulkUploadResponse came back
    std::size_t Requests; // upload requests the stand-in saw
    // One entry fewer than Requests in each case, since a wait only happens between two attempts.
    std::vector<milliseconds> Waits;
};

// Expected after the sixth rate-limited answer. The five waits before it add up to 2+4+8+16+32 =
// 62 seconds, and no wait follows the last one.
const char* const kRateLimited = "The server kept rate-limiting the upload - try again in a minute.";

// Every case runs against one stand-in and one connection: signing in stores the token in the secret store, and
// a test process signs in once.
const std::vector<UploadCase> kAnswerCases = {
    UploadCase{"RetryAfterZeroWaitsTheFallback", {{429, "", "0"}}, "", true, 2, {seconds(2)}},
    UploadCase{"RetryAfter120IsCappedAt60", {{429, "", "120"}}, "", true, 2, {seconds(60)}},
    UploadCase{"RetryAfterSecondsAreHonoured", {{429, "", "7"}}, "", true, 2, {seconds(7)}},
    UploadCase{
        "RetryAfterInThePastWaitsTheFallback", {{429, "", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", true, 2, {seconds(2)}},
    UploadCase{"WaitsDoubleWithoutRetryAfter",
               {{429, "slow down", std::nullopt, 3}},
               "",
               true,
               4,
               {seconds(2), seconds(4), seconds(8)}},
    UploadCase{"SixRateLimitedAnswersInARow",
               {{429, "", std::nullopt, 6}},
               kRateLimited,
               false,
               6,
               {seconds(2), seconds(4), seconds(8), seconds(16), seconds(32)}},
    UploadCase{"UpgradeRequired",
               {{426, R"({"error":"client too old"})"}},
               "This build is older than the server's minimum - please update.",
               false,
               1,
               {}},
    UploadCase{"UpgradeRequiredMentioningTooManyRequestsIsRateLimited",
               {{426, "Too Many Requests"}},
               "",
               true,
               2,
               {seconds(2)}},
    UploadCase{"ServerErrorWithError",
               {{500, R"({"success":false,"error":"Disk full.","message":"Try later."})"}},
               "Disk full.",
               true,
               1,
               {}},
    UploadCase{"ServerErrorWithMessageOnly",
               {{500, R"({"success":false,"error":null,"message":"Try later."})"}},
               "Try later.",
               true,
               1,
               {}},
    UploadCase{"ServerErrorWithHtml",
               {{502, "<html><body>Bad gateway</body></html>"}},
               "The server returned 502 BadGateway.",
               false,
               1,
               {}},
    UploadCase{"OkThatIsNoRecordIsASuccessWithoutAnswer", {{200, "fine"}}, "", false, 1, {}},
    UploadCase{
        "OkTextMentioningRateLimitInCapitalsIsRetried", {{200, "RATE LIMIT exceeded"}}, "", true, 2, {seconds(2)}},
    UploadCase{"OkRecordThatStagedNothingMentioningTooManyRequestsIsRetried",
               {{200, R"({"success":false,"staged":0,"message":"Too many requests."})"}},
               "",
               true,
               2,
               {seconds(2)}},
    // The service accepted these: sending them again would file every frame twice.
    UploadCase{"OkRecordThatStagedLinesMentioningRateLimitIsTheAnswer",
               {{200, R"({"success":false,"batchId":"b-1","received":2,"staged":1,"failed":1,)"
                      R"("message":"Rate limit nearly reached."})"}},
               "",
               true,
               1,
               {}},
    UploadCase{"OkSuccessMentioningRateLimitIsTheAnswer",
               {{200, R"({"success":true,"batchId":"b-2","received":2,"staged":0,"message":"rate limit: 5/min"})"}},
               "",
               true,
               1,
               {}}};

TEST(VantorelClientUpload, EachAnswerEndsTheUploadAsItSays) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    // The log keeps growing over the cases, so this marks where the current case begins. The first
    // two cases send two requests each, so the third starts at 4 and ends at 6.
    std::size_t seen = 0;
    for (const UploadCase& c : kAnswerCases) {
        SCOPED_TRACE(c.Name);
        // Drops faults that an earlier case left unserved, which would otherwise answer this
        // case's requests.
        service.ResetFaults();
        connection.Now += seconds(1); // the pacing of the previous case's last request is long over
        connection.Sleeps.clear();
        for (const Fault& fault : c.Faults) {
            nlohmann::json json = {{"path", "/api/v1/nina/upload/bulk"},
                                   {"method", "POST"},
                                   {"status", fault.Status},
                                   {"body", fault.Body},
                                   {"times", fault.Times}};
            // The key is left out when there is no value, so the client has to fall back on its
            // own doubling waits.
            if (fault.RetryAfter)
                json["retryAfter"] = *fault.RetryAfter;
            service.Fault(json);
        }
        const Result result = connection.Upload(TwoLines());

        EXPECT_EQ(result.Error.toStdString(), c.Error);
        EXPECT_EQ(result.Value.has_value(), c.HasAnswer);
        EXPECT_EQ(connection.Sleeps, c.Waits);
        const auto uploads = UploadRequests(service);
        // A wrong count ends the whole test here, before the marker moves on, so later cases are
        // not measured from a doubtful start.
        ASSERT_EQ(uploads.size() - seen, c.Requests);
        // Every attempt carries the same body.
        for (std::size_t k = seen; k < uploads.size(); ++k) {
            EXPECT_EQ(uploads[k]["body"], uploads[seen]["body"]);
            // The logged body is already decompressed; the length header also compares the size of
            // the compressed bytes that were sent.
            EXPECT_EQ(uploads[k]["headers"]["Content-Length"], uploads[seen]["headers"]["Content-Length"]);
        }
        seen = uploads.size();
    }
}

TEST(VantorelClientUpload, AStagedAnswerMentioningRateLimitsIsReturnedAsSent) {
    TempHome home;
    FakeService service;
    // Scripted before the connection exists; the path restricts it to uploads, so the sign-in
    // cannot use it up.
    service.Fault(
        {{"path", "/api/v1/nina/upload/bulk"},
         {"status", 200},
         {"body", R"({"success":true,"batchId":"b-7","received":2,"staged":2,"message":"Rate limit close"})"}});
    Connection connection(service.BaseUrl());
    const Result result = connection.Upload(TwoLines());
    ASSERT_TRUE(result.Value);
    // The batch id shows that the scripted answer itself came back, not one from a second attempt.
    EXPECT_EQ(result.Value->BatchId, QStringLiteral("b-7"));
    EXPECT_EQ(result.Value->Staged, 2);
    EXPECT_TRUE(result.Error.isEmpty());
}

} // namespace
} // namespace vantorel
