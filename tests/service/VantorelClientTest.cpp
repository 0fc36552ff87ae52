/*
 * Drives the service client through real HTTP against a fake service process and checks what
 * callers get back: an error text and a value. Small coroutines reduce each operation to a pair of
 * strings, so one table can cover listing, creating and staging progress under normal and faulty
 * answers. The remaining tests look at the other side of the exchange: the headers and bodies
 * sent, the redacted log, redirects, lost connections and the spacing of requests. A Connection
 * signs in while it is constructed, so the fake service must be running by then, and faults are
 * queued afterwards.
 */
#include "service/VantorelClient.h"

#include "service/ClientIdentity.h"
#include "service/VantorelAuth.h"
#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using testing::FakeService;
using testing::ReadTestFile;
using testing::RunSync;
using testing::TempHome;

// The program's arrangement: one HTTP client with the identity and Accept headers, the sign-in state and the
// service client on top, signed in as the stand-in's first account.
struct Connection {
    // With an empty token the sign-in is skipped, which gives a signed-out client. Otherwise the
    // constructor blocks until the token has been checked, so the fake's request record already
    // holds sign-in traffic when a test begins.
    explicit Connection(const QString& baseUrl, const QString& token = QStringLiteral("ada-api-token"))
        : Http(std::chrono::seconds(30)), Auth(Http), Client(Http, Auth) {
        ClientIdentity::Apply(Http);
        Http.AddDefaultHeader("Accept", "application/json");
        // Has to come before the sign-in, because the token is checked at this address.
        Auth.BaseUrl = baseUrl;
        if (!token.isEmpty())
            RunSync(Auth.UseApiTokenAsync(token)); // needs the secret store: every service test runs with one
    }
    // The order matters: Auth is constructed from Http and Client from both, and they are
    // destroyed in reverse.
    HttpClient Http;
    VantorelAuth Auth;
    VantorelClient Client;
};

// One service operation reduced to what the table checks: the error text and a short account of the value.
using Operation = std::function<QCoro::Task<std::pair<QString, std::string>>(VantorelClient&)>;

// Each name is followed by ";", so one location gives "Backyard;" and an empty list gives "". The
// client is taken by reference and used after a suspension, so it must outlive the task.
QCoro::Task<std::pair<QString, std::string>> Locations(VantorelClient& c) {
    const auto r = co_await c.GetLocationsAsync();
    std::string names;
    for (const Location& l : r.Value)
        names += l.Name.toStdString() + ";";
    co_return std::pair{r.Error, names};
}
QCoro::Task<std::pair<QString, std::string>> Equipments(VantorelClient& c) {
    const auto r = co_await c.GetEquipmentsAsync();
    std::string names;
    for (const Equipment& e : r.Value)
        names += e.DisplayName().toStdString() + ";";
    co_return std::pair{r.Error, names};
}
QCoro::Task<std::pair<QString, std::string>> Projects(VantorelClient& c) {
    const auto r = co_await c.GetProjectsAsync();
    std::string names;
    for (const Project& p : r.Value)
        names += p.ToString().toStdString() + ";";
    co_return std::pair{r.Error, names};
}
// A missing record is reported as "none", which keeps it apart from a record with an empty name.
QCoro::Task<std::pair<QString, std::string>> NewLocation(VantorelClient& c) {
    CreateLocationRequest request;
    request.Name = QStringLiteral("Dark site");
    request.Latitude = 49.5;
    // std::to_string prints six decimals, so the latitude 49.5 appears in the table as
    // "49.500000".
    const auto r = co_await c.CreateLocationAsync(request);
    co_return std::pair{r.Error, r.Value ? r.Value->Name.toStdString() + "@" + std::to_string(r.Value->Latitude)
                                         : std::string("none")};
}
// The pixel size is left unset on purpose of the request test further down, which expects it in
// the body as 0.
QCoro::Task<std::pair<QString, std::string>> NewEquipment(VantorelClient& c) {
    CreateEquipmentRequest request;
    request.Telescope = QStringLiteral("RC8");
    request.Camera = QStringLiteral("ASI533");
    request.TelescopeFocalLength = 1624;
    const auto r = co_await c.CreateEquipmentAsync(request);
    co_return std::pair{r.Error, r.Value ? r.Value->DisplayName().toStdString() : std::string("none")};
}
// The fake does not know "batch-7", so without a fault this operation ends in its 404 answer. A
// case that wants counts has to supply the body itself.
QCoro::Task<std::pair<QString, std::string>> Progress(VantorelClient& c) {
    const auto r = co_await c.GetStagingProgressAsync(QStringLiteral("batch-7"));
    co_return std::pair{r.Error, r.Value ? "pending=" + std::to_string(r.Value->Pending()) +
                                               " failed=" + std::to_string(r.Value->Failed())
                                         : std::string("none")};
}

// When FaultPath is null, Status and Body are not used, so such rows fill them with 0 and "".
struct MessageCase {
    const char* Name;
    Operation Run;
    const char* FaultPath; // nullptr: the stand-in answers normally
    int Status;
    std::string Body;
    std::string ExpectedError; // a trailing "*" matches any rest (the parser's own wording)
    std::string ExpectedValue;
};

// Longer than the 200 characters of a body line that an error text keeps; the expected message has
// 200 of them and an ellipsis.
const std::string kLong(250, 'x');

// A fault is matched by path here, and listing and creating share one path, so the same constant
// serves both kinds of row. The expected value is "" for a failed list and "none" for a failed
// create or progress call.
std::vector<MessageCase> MessageCases() {
    const char* locations = "/api/v1/list/locations";
    const char* equipments = "/api/v1/list/equipments";
    const char* projects = "/api/v1/list/projects";
    const char* progress = "/api/v1/nina/staging/progress";
    // Error statuses quote the first body line, trimmed: "  upstream down  " loses its spaces and
    // the second line is dropped. An HTML page is not quoted, and a status without a name repeats
    // its number, as in "499 499". With status 200, a null body is an empty list without error but
    // a failed create. "success": false is ignored for lists, yet makes a create fail even when a
    // record is present. Count names are case-sensitive: "Failed":2 is not counted, hence
    // failed=0.
    return {
        {"LocationsListed", Locations, nullptr, 0, "", "", "Backyard;"},
        {"EquipmentListed", Equipments, nullptr, 0, "", "", "Refractor rig;"},
        {"ProjectsListed", Projects, nullptr, 0, "", "", "M31 mosaic;"},
        {"ListNotFoundWithJsonLine", Locations, locations, 404, R"({"message":"gone"})",
         R"(The server returned 404 NotFound: {"message":"gone"})", ""},
        {"ListHtmlPageGivesNoBodyText", Equipments, equipments, 500, "<html><body>Oops</body></html>",
         "The server returned 500 InternalServerError.", ""},
        {"ListFirstLineOnly", Projects, projects, 502, "  upstream down  \nsecond line", "The server returned 502 BadGateway: upstream down", ""},
        {"ListLongLineCut", Locations, locations, 503, kLong,
         "The server returned 503 ServiceUnavailable: " + std::string(200, 'x') + "\u2026", ""},
        {"ListStatusWithoutName", Locations, locations, 499, "", "The server returned 499 499.", ""},
        {"ListTooManyRequests", Locations, locations, 429, "", "The server returned 429 TooManyRequests.", ""},
        {"ListUnreadable", Locations, locations, 200, "not json", "Could not read the location list: *", ""},
        {"EquipmentUnreadable", Equipments, equipments, 200, R"({"equipments": [{"id": 1.5}]})",
         "Could not read the equipment list: *", ""},
        {"ProjectsUnreadable", Projects, projects, 200, "[1,2]", "Could not read the project list: *", ""},
        {"ListNullBodyIsEmpty", Locations, locations, 200, "null", "", ""},
        {"ListWithoutListIsEmpty", Locations, locations, 200, R"({"success": true})", "", ""},
        {"ListSuccessFalseStillListed", Locations, locations, 200,
         R"({"success": false, "locations": [{"id": 5, "name": "Roof"}]})", "", "Roof;"},
        {"LocationCreated", NewLocation, nullptr, 0, "", "", "Dark site@49.500000"},
        {"EquipmentCreated", NewEquipment, nullptr, 0, "", "", "RC8 \u00b7 ASI533"},
        {"CreateRefused", NewLocation, locations, 400, R"({"success":false,"message":"A location needs a name."})",
         R"(The server returned 400 BadRequest: {"success":false,"message":"A location needs a name."})", "none"},
        {"CreateWithoutRecord", NewLocation, locations, 200, R"({"success":true,"message":"queued"})",
         "Could not create the location: queued", "none"},
        {"CreateWithoutSuccessOrMessage", NewEquipment, equipments, 200,
         R"({"success":false,"equipment":{"id":3,"telescope":"X"}})", "Could not create the equipment: no details",
         "none"},
        {"CreateNullAnswer", NewEquipment, equipments, 200, "null", "Could not create the equipment: no details",
         "none"},
        {"CreatedLocationUnreadable", NewLocation, locations, 200, "{", "Could not read the created location: *",
         "none"},
        {"CreatedEquipmentUnreadable", NewEquipment, equipments, 200, R"({"success":"yes"})",
         "Could not read the created equipment: *", "none"},
        {"ProgressRead", Progress, progress, 200, R"({"success":true,"total":3,"counts":{"pending":3,"Failed":2}})",
         "", "pending=3 failed=0"},
        {"ProgressUnknownBatch", Progress, nullptr, 0, "",
         R"(The server returned 404 NotFound: {"success": false, "message": "Unknown batch 'batch-7'."})", "none"},
        {"ProgressUnreadable", Progress, progress, 200, R"({"total":"3"})", "Could not read staging progress: *",
         "none"},
    };
}

// With a trailing star the actual text must begin with the prefix and also be longer than it, so a
// message that lacks the parser's detail fails. The empty check comes first because back() needs a
// non-empty string. An expected "" means that no error may be reported.
void ExpectMessage(const QString& actual, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') {
        const std::string prefix = expected.substr(0, expected.size() - 1);
        EXPECT_TRUE(actual.toStdString().starts_with(prefix) && actual.size() > static_cast<qsizetype>(prefix.size()))
            << actual.toStdString();
    } else {
        EXPECT_EQ(actual.toStdString(), expected);
    }
}

class VantorelClientMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(VantorelClientMessages, GiveTheValueAndTheMessage) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    const MessageCase& c = GetParam();
    // Queued after the Connection has signed in, so the fault meets the operation and not the
    // sign-in.
    if (c.FaultPath)
        service.Fault({{"path", c.FaultPath}, {"status", c.Status}, {"body", c.Body}});
    const auto [error, value] = RunSync(c.Run(connection.Client));
    ExpectMessage(error, c.ExpectedError);
    EXPECT_EQ(value, c.ExpectedValue);
}

INSTANTIATE_TEST_SUITE_P(Cases, VantorelClientMessages, ::testing::ValuesIn(MessageCases()),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.Name); });

// An empty token also keeps the Connection itself from signing in, so the record of requests must
// be completely empty at the end.
TEST(VantorelClient, SignedOutSendsNothing) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl(), QString());
    for (const Operation& operation : {Operation(Locations), Operation(NewLocation), Operation(Progress)}) {
        const auto [error, value] = RunSync(operation(connection.Client));
        EXPECT_EQ(error, QStringLiteral("Not signed in to Vantorel."));
        // Lists reduce to "" and the other operations to "none" when there is no value.
        EXPECT_TRUE(value.empty() || value == "none") << value;
    }
    EXPECT_TRUE(service.Requests().empty());
}

TEST(VantorelClient, TransportFailuresNameTheServerOrSayCancelled) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    // The deadline covers the whole exchange.
    connection.Http.SetTimeout(std::chrono::milliseconds(300));
    service.Fault({{"path", "/api/v1/list/locations"}, {"delayMs", 1500}, {"status", 200}, {"body", "{}"}});
    EXPECT_EQ(RunSync(Locations(connection.Client)).first, QStringLiteral("Cancelled."));

    // Nobody listens on the stand-in's port once it is gone.
    const QString base = service.BaseUrl() + QStringLiteral("/");
    service.Process().terminate();
    // Waits for the process to end, since until then the port could still accept the request.
    service.Process().waitForFinished(5000);
    connection.Auth.BaseUrl = base;
    const QString error = RunSync(Locations(connection.Client)).first;
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not reach ") + service.BaseUrl() + QStringLiteral(": ")))
        << error.toStdString();
}

// The two calls are the last two requests on record, after those of the sign-in, which is why they
// are indexed from the end.
TEST(VantorelClient, RequestsCarryTheIdentityTheTokenAndJsonBodies) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    RunSync(NewEquipment(connection.Client));
    // The batch id needs escaping in the query: the space becomes %20, the slash %2F, and U+0107
    // its two UTF-8 bytes, %C4%87.
    RunSync(connection.Client.GetStagingProgressAsync(QStringLiteral("a b/\u0107")));
    const auto requests = service.Requests();
    ASSERT_GE(requests.size(), 2u);
    const nlohmann::json& create = requests[requests.size() - 2];
    EXPECT_EQ(create["method"], "POST");
    EXPECT_EQ(create["target"], "/api/v1/list/equipments");
    EXPECT_EQ(create["headers"]["Authorization"], "Bearer ada-api-token");
    EXPECT_EQ(create["headers"]["Accept"], "application/json");
    EXPECT_EQ(create["headers"]["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(create["headers"]["X-Client-Id"], ClientIdentity::ClientId.toStdString());
    EXPECT_EQ(create["headers"]["X-Client-Version"], ClientIdentity::Version().toStdString());
    EXPECT_EQ(create["headers"]["User-Agent"], ClientIdentity::UserAgent().toStdString());
    // Compared as text, so key order counts. The pixel size, never set by the request, is sent as
    // 0.
    EXPECT_EQ(create["body"], R"({"telescope":"RC8","camera":"ASI533","telescopeFocalLength":1624,"pixelSize":0})");
    EXPECT_EQ(requests.back()["target"], "/api/v1/nina/staging/progress?batchId=a%20b%2F%C4%87");
}

TEST(VantorelClient, AFailedRequestIsLoggedWithItsAnswerRedacted) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    // The body is deliberately not valid JSON as a whole: redaction must work on plain text, both
    // for a JSON member and for a query parameter.
    service.Fault({{"path", "/api/v1/list/projects"},
                   {"status", 403},
                   {"body", R"({"message":"no","apiToken":"abcdef"} retry?token=xyz&x=1)"}});
    RunSync(Projects(connection.Client));
    const std::string log = ReadTestFile(home.DataFolder() / "signin.log");
    // Each hidden value is replaced by its length: "abcdef" becomes <6 chars> and "xyz" becomes <3
    // chars>, while x=1 is left readable.
    const std::string expected = "  GET " + service.BaseUrl().toStdString() +
                                 "/api/v1/list/projects -> 403 Forbidden: "
                                 R"({"message":"no","apiToken":"<6 chars>"} retry?token=<3 chars>&x=1)"
                                 "\r\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(log.find("abcdef"), std::string::npos);
}

// Two fake services run on different ports. The first one redirects to the second, and the client
// must report the 307 as the final answer instead of following it.
TEST(VantorelClient, ARedirectToAnotherHostIsNotFollowedAndTheTokenStaysHome) {
    TempHome home;
    FakeService service;
    FakeService elsewhere;
    Connection connection(service.BaseUrl());
    service.Fault({{"path", "/api/v1/list/locations"}, {"redirectPort", elsewhere.Port()}});
    const auto [error, names] = RunSync(Locations(connection.Client));
    EXPECT_EQ(error, QStringLiteral("The server returned 307 TemporaryRedirect."));
    // The loop prints a request that carried the token, which says more than the emptiness check
    // below it would.
    for (const nlohmann::json& request : elsewhere.Requests())
        EXPECT_FALSE(request["headers"].contains("Authorization")) << request.dump();
    EXPECT_TRUE(elsewhere.Requests().empty());
}

// A clock that only the test moves, and a sleep that moves it by the time asked (yielding to the event loop once,
// so that other callers can queue up meanwhile).
struct FakeTime {
    std::chrono::steady_clock::time_point Now{std::chrono::seconds(1000)};
    std::vector<std::chrono::milliseconds> Sleeps;

    // Both functions capture this object, so the client must not start or delay a request once it
    // is gone.
    void Install(VantorelClient& client) {
        client.SetClock([this] { return Now; });
        client.SetSleep([this](std::chrono::milliseconds wait) -> QCoro::Task<> {
            Sleeps.push_back(wait);
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            // The clock moves only after the yield, so callers arriving during the sleep still see
            // the old time and have to queue behind it.
            Now += wait;
        });
    }
};

// Three operations are started without waiting for each other, then two more run alone to check
// that time already passed is subtracted from the wait.
TEST(VantorelClient, RequestStartsAre160MillisecondsApartInTheOrderCallersCame) {
    TempHome home;
    FakeService service;
    Connection connection(service.BaseUrl());
    FakeTime time;
    time.Install(connection.Client);

    std::vector<std::string> starts;
    // Installed after the sign-in, so just the requests of this test are recorded, in the order
    // they start.
    connection.Http.SetRequestObserver(
        [&starts](const HttpRequest& request) { starts.push_back(request.Url.path().toStdString()); });
    bool done[3] = {false, false, false};
    // The operation is taken by value so that it lives in the coroutine's own frame across
    // suspensions. The client and the flag are references and must outlive the run, which the
    // waiting loop below ensures for the flags.
    const auto run = [](VantorelClient& client, Operation op, bool& flag) -> QCoro::Task<> {
        co_await op(client);
        flag = true;
    };
    // QCoro tasks start running when called and carry on after the returned task is dropped, so
    // the order of these lines is the order in which the callers come.
    run(connection.Client, Projects, done[0]);
    run(connection.Client, Locations, done[1]);
    run(connection.Client, Equipments, done[2]);
    // Bound by reference so that the wait watches the very flag the coroutine sets; a copy would
    // stay false.
    for (const bool& flag : done)
        testing::WaitUntil(flag, "a list request");

    // The first request starts at once. The second waits 160 ms and the third another 160 ms, so
    // there are two sleeps for three requests.
    EXPECT_EQ(time.Sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(160),
                                                                    std::chrono::milliseconds(160)}));
    EXPECT_EQ(starts, (std::vector<std::string>{"/api/v1/list/projects", "/api/v1/list/locations",
                                                "/api/v1/list/equipments"}));

    // Time that passed since the last start counts: 100 ms later only the remaining 60 ms are waited.
    time.Sleeps.clear();
    time.Now += std::chrono::milliseconds(100);
    RunSync(Locations(connection.Client));
    EXPECT_EQ(time.Sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(60)});
    time.Sleeps.clear();
    // Five seconds exceed the 160 ms gap, so nothing is left to wait and the sleep function is not
    // called at all.
    time.Now += std::chrono::seconds(5);
    RunSync(Locations(connection.Client));
    EXPECT_TRUE(time.Sleeps.empty());
}

} // namespace
} // namespace vantorel
