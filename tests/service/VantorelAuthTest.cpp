/*
 * Runs the sign-in state against a fake service process and a temporary home, and checks the
 * outcome text, the Changed signal, the credential file and the log together. Tables drive the
 * token exchange, the pasted API token and the loading of a saved credential, while plain tests
 * cover the exact request, repeated 401 answers and signing out. A test that needs an unusual
 * answer queues a fault on the fake first and then runs the coroutine to its end with RunSync.
 * Signal spies are created after any preparing sign-in, so they count just the step under test.
 */
#include "service/VantorelAuth.h"

#include "service/CredentialStore.h"
#include "service/SyncSettings.h"
#include "sessions/HttpClient.h"
#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <QSignalSpy>
#include <QSysInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {
namespace {

using testing::FakeService;
using testing::ReadTestFile;
using testing::RunSync;
using testing::TempHome;
using testing::WriteTestFile;

// Members are built in declaration order and destroyed in reverse: the temporary home exists
// before anything can write to it, and Http exists before Auth, which is constructed from it. The
// constructor body runs once they all exist, so the service address can be asked for there.
struct AuthFixture {
    AuthFixture() : Auth(Http) {
        Http.AddDefaultHeader("Accept", "application/json");
        Auth.BaseUrl = Service.BaseUrl();
        // A fixed id makes the exchange body predictable, so that it can be compared as one whole
        // string.
        Auth.InstallId = QStringLiteral("0123456789abcdef0123456789abcdef");
    }
    // Reads the file again on each call, so a later call also sees lines added since the previous
    // one.
    std::string Log() const { return ReadTestFile(Home.DataFolder() / "signin.log"); }

    TempHome Home;
    FakeService Service;
    HttpClient Http;
    VantorelAuth Auth;
};

struct ExchangeCase {
    const char* Name;
    std::optional<int> Status; // a fault on the exchange; none: the stand-in exchanges the token
    std::string Body;
    std::string Expected; // a trailing "*" matches any rest
    // An absent value means the sign-in must fail. A present but empty string is still a success,
    // one with an empty user name, so test has_value() and never the text.
    std::optional<std::string> SignedInAs;
};

class VantorelAuthExchange : public ::testing::TestWithParam<ExchangeCase> {};

// One optional, SignedInAs, decides all the expectations: success, the number of signals, and
// whether a credential may exist afterwards.
TEST_P(VantorelAuthExchange, EndsInTheOutcome) {
    AuthFixture f;
    const ExchangeCase& c = GetParam();
    // Without a status no fault is queued and the fake answers the exchange itself. The fault has
    // to be in place before the exchange runs.
    if (c.Status)
        f.Service.Fault({{"path", "/api/auth/exchange"}, {"status", *c.Status}, {"body", c.Body}});
    QSignalSpy changed(&f.Auth, &VantorelAuth::Changed);
    const SignInOutcome outcome = RunSync(f.Auth.ExchangeAsync(f.Service.SignInToken()));

    const std::string message = outcome.Message.toStdString();
    // For "Sign-in failed: *" the star is dropped and the first 16 characters are compared,
    // because the rest is the JSON parser's own wording.
    if (c.Expected.ends_with('*'))
        EXPECT_TRUE(message.starts_with(c.Expected.substr(0, c.Expected.size() - 1))) << message;
    else
        EXPECT_EQ(message, c.Expected);
    EXPECT_EQ(outcome.Success, c.SignedInAs.has_value());
    EXPECT_EQ(changed.count(), c.SignedInAs ? 1 : 0);
    if (c.SignedInAs) {
        EXPECT_EQ(f.Auth.Username(), QString::fromStdString(*c.SignedInAs));
        // Reads the credential back through the store instead of asking Auth, which proves that it
        // was really saved. The ASSERT guards the dereferences below.
        const auto stored = RunSync(CredentialStore::LoadAsync());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->ApiToken, f.Auth.ApiToken());
        EXPECT_EQ(stored->BaseUrl, f.Service.BaseUrl());
    } else {
        EXPECT_FALSE(f.Auth.IsSignedIn());
        // The home is new for each case, so a file found here could come only from the failed
        // exchange.
        EXPECT_FALSE(std::filesystem::exists(f.Home.ConfigFolder() / "sync-token.json"));
    }
}

// A null user name and an empty one differ: null becomes "Vantorel user", while "" is kept and
// gives "Signed in as .". In a refusal, "message" wins over "error" unless it is empty, as "Token
// expired" and "Device blocked" show. The last argument turns Name into the test's name, so names
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VantorelAuthExchange,
    ::testing::Values(
        ExchangeCase{"Exchanged", std::nullopt, "", "Signed in as ada.", "ada"},
        ExchangeCase{"NoUserNameGivesTheDefault", 200, R"({"apiToken":"t-1","username":null})",
                     "Signed in as Vantorel user.", "Vantorel user"},
        ExchangeCase{"EmptyUserNameStaysEmpty", 200, R"({"apiToken":"t-1","username":""})", "Signed in as .", ""},
        ExchangeCase{"NoApiToken", 200, R"({"username":"ada"})", "Sign-in failed: the server returned no API token.",
                     std::nullopt},
        ExchangeCase{"EmptyApiToken", 200, R"({"apiToken":""})", "Sign-in failed: the server returned no API token.",
                     std::nullopt},
        ExchangeCase{"RefusedWithMessage", 400, R"({"message":"Token expired","error":"x"})",
                     "Sign-in failed: the server returned 400 BadRequest - Token expired", std::nullopt},
        ExchangeCase{"RefusedWithError", 403, R"({"message":"","error":"Device blocked"})",
                     "Sign-in failed: the server returned 403 Forbidden - Device blocked", std::nullopt},
        ExchangeCase{"RefusedWithoutJson", 500, "<html>down</html>",
                     "Sign-in failed: the server returned 500 InternalServerError.", std::nullopt},
        ExchangeCase{"AnswerNotJson", 200, "signed in!", "Sign-in failed: *", std::nullopt}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.Name); });

TEST(VantorelAuth, TheExchangeSendsTheTokenDeviceAndInstallAndLogsRedacted) {
    AuthFixture f;
    const QString token = f.Service.SignInToken();
    RunSync(f.Auth.ExchangeAsync(token));
    const auto requests = f.Service.Requests();
    const nlohmann::json& exchange = requests.back();
    EXPECT_EQ(exchange["target"], "/api/auth/exchange");
    EXPECT_EQ(exchange["headers"]["Content-Type"], "application/json");
    // The exchange is what obtains the API token, so there is no bearer token to send yet.
    EXPECT_FALSE(exchange["headers"].contains("Authorization"));
    // The body is compared as text, not as parsed JSON, so the order of the keys and the absence
    // of spaces are part of the expectation.
    const std::string expectedBody = R"({"token":")" + token.toStdString() + R"(","deviceName":"Vantorel app on )" +
                                     QSysInfo::machineHostName().toStdString() +
                                     R"(","installId":"0123456789abcdef0123456789abcdef"})";
    EXPECT_EQ(exchange["body"], expectedBody);
    const std::string log = f.Log();
    EXPECT_NE(log.find("  token exchange: 200 OK\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  signed in as ada\r\n"), std::string::npos) << log;

    // A refused exchange logs the answer's body, but with the token's value replaced by its
    // length: "abcd" becomes <4 chars>.
    f.Service.Fault({{"path", "/api/auth/exchange"}, {"status", 400}, {"body", R"({"message":"no","token":"abcd"})"}});
    RunSync(f.Auth.ExchangeAsync(QStringLiteral("whatever")));
    EXPECT_NE(f.Log().find(R"(  token exchange: 400 BadRequest, body: {"message":"no","token":"<4 chars>"})"),
              std::string::npos)
        << f.Log();
}

struct ApiTokenCase {
    const char* Name;
    const char* Pasted;
    const char* Expected;
    bool Success;
};

class VantorelAuthApiToken : public ::testing::TestWithParam<ApiTokenCase> {};

// Success, the signed-in state and the credential file must agree: a token that is blank or
// rejected leaves neither a sign-in nor a file behind.
TEST_P(VantorelAuthApiToken, IsValidatedThenStored) {
    AuthFixture f;
    const SignInOutcome outcome = RunSync(f.Auth.UseApiTokenAsync(QString::fromUtf8(GetParam().Pasted)));
    EXPECT_EQ(outcome.Message.toStdString(), GetParam().Expected);
    EXPECT_EQ(outcome.Success, GetParam().Success);
    EXPECT_EQ(f.Auth.IsSignedIn(), GetParam().Success);
    if (GetParam().Success)
        EXPECT_EQ(f.Auth.ApiToken(), QStringLiteral("ada-api-token"));
    EXPECT_EQ(std::filesystem::exists(f.Home.ConfigFolder() / "sync-token.json"), GetParam().Success);
    // Nothing of this flow is logged.
    EXPECT_EQ(f.Log().find("ada-api-token"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VantorelAuthApiToken,
    ::testing::Values(ApiTokenCase{"Trimmed", "  ada-api-token \n", "Signed in as Vantorel user.", true},
                      ApiTokenCase{"Blank", "   ", "Paste an API token first.", false},
                      ApiTokenCase{"Rejected", "not-a-token", "The server rejected the token (401 Unauthorized).", false}),
    [](const ::testing::TestParamInfo<ApiTokenCase>& info) { return std::string(info.param.Name); });

// ValidateAsync returning false does not by itself mean signed out. A 500 or a single 401 gives
// false and keeps the sign-in; callers must ask IsSignedIn to tell the cases apart.
TEST(VantorelAuth, ValidationSignsOutOnlyOnARepeated401) {
    AuthFixture f;
    ASSERT_TRUE(RunSync(f.Auth.UseApiTokenAsync(QStringLiteral("ada-api-token"))).Success);
    QSignalSpy changed(&f.Auth, &VantorelAuth::Changed);
    EXPECT_TRUE(RunSync(f.Auth.ValidateAsync()));

    f.Service.Fault({{"path", "/api/auth/validate"}, {"status", 500}, {"times", 2}});
    EXPECT_FALSE(RunSync(f.Auth.ValidateAsync()));
    EXPECT_TRUE(f.Auth.IsSignedIn());

    f.Service.Fault({{"path", "/api/auth/validate"}, {"status", 401}, {"times", 1}});
    EXPECT_FALSE(RunSync(f.Auth.ValidateAsync())); // the second ask is answered 200
    EXPECT_TRUE(f.Auth.IsSignedIn());
    // Covers the three validations above: as long as the sign-in is kept, no signal is sent.
    EXPECT_EQ(changed.count(), 0);

    // Both asks now get a 401, so the credential is dropped from memory and disk, with one signal
    // for the whole change.
    f.Service.Fault({{"path", "/api/auth/validate"}, {"status", 401}, {"times", 2}});
    EXPECT_FALSE(RunSync(f.Auth.ValidateAsync()));
    EXPECT_FALSE(f.Auth.IsSignedIn());
    EXPECT_FALSE(f.Auth.Username());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(std::filesystem::exists(f.Home.ConfigFolder() / "sync-token.json"));
    EXPECT_FALSE(RunSync(f.Auth.ValidateAsync())) << "signed out: nothing to validate";
}

struct PinCase {
    const char* Name;
    const char* Saved;   // the credential's server
    const char* InUse;   // the server of this run
    bool Loaded;
};

class VantorelAuthLoad : public ::testing::TestWithParam<PinCase> {};

TEST_P(VantorelAuthLoad, TakesOnlyACredentialOfTheServerInUse) {
    TempHome home;
    // The default is a static shared by the whole process. Each case sets it, because the
    // blank-address cases are decided by it.
    SyncSettings::DefaultBaseUrl = QStringLiteral("https://vantorel.example");
    RunSync(CredentialStore::SaveAsync(QStringLiteral("tok-1"), QStringLiteral("ada"), QString::fromUtf8(GetParam().Saved)));
    // Taken before loading, so the comparison at the end notices a rewrite or removal, also when
    // the credential is refused.
    const std::string file = ReadTestFile(home.ConfigFolder() / "sync-token.json");
    HttpClient http;
    VantorelAuth auth(http);
    // Both the pinning and the address must be set before LoadAsync, which compares the saved
    // server with them.
    auth.PinnedToServer = true;
    auth.BaseUrl = QString::fromUtf8(GetParam().InUse);
    QSignalSpy changed(&auth, &VantorelAuth::Changed);
    RunSync(auth.LoadAsync());
    EXPECT_EQ(auth.IsSignedIn(), GetParam().Loaded);
    EXPECT_EQ(changed.count(), GetParam().Loaded ? 1 : 0);
    if (GetParam().Loaded)
        EXPECT_EQ(auth.Username(), QStringLiteral("ada"));
    EXPECT_EQ(ReadTestFile(home.ConfigFolder() / "sync-token.json"), file) << "the file stays untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VantorelAuthLoad,
    ::testing::Values(
        PinCase{"SameServer", "http://127.0.0.1:5000", "http://127.0.0.1:5000", true},
        PinCase{"CaseAndTrailingSlashIgnored", "HTTP://127.0.0.1:5000//", "http://127.0.0.1:5000", true},
        PinCase{"AnotherServer", "https://vantorel.example", "http://127.0.0.1:5000", false},
        // A credential saved without a server belongs to the default server only, never to a --server address.
        PinCase{"BlankAddressOnTheDefaultServer", "", "https://vantorel.example/", true},
        PinCase{"BlankAddressOnAnotherServer", "  ", "http://127.0.0.1:5000", false}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.Name); });

TEST(VantorelAuth, SignOutForgetsTheCredentialButKeepsTheServer) {
    AuthFixture f;
    ASSERT_TRUE(RunSync(f.Auth.UseApiTokenAsync(QStringLiteral("ada-api-token"))).Success);
    QSignalSpy changed(&f.Auth, &VantorelAuth::Changed);
    RunSync(f.Auth.SignOutAsync());
    EXPECT_FALSE(f.Auth.IsSignedIn());
    EXPECT_EQ(f.Auth.BaseUrl, f.Service.BaseUrl());
    EXPECT_EQ(changed.count(), 1);
    // An empty result from the store shows that the credential is gone from storage too, not just
    // from Auth.
    EXPECT_FALSE(RunSync(CredentialStore::LoadAsync()));
}

} // namespace
} // namespace vantorel
