/*
 * Drives the browser sign-in of VantorelAuth against a local fake service, through the loopback
 * listener and through pasted callback links. StartBrowserLogin yields a URL that carries a state
 * and the listener's address; the tests take both from it and send callbacks back, either with the
 * small Browser or as raw socket requests. The listener, the network replies and the tests share
 * one thread, so waiting has to run the event loop. SignInFixture holds the state the parts share:
 * the temporary home with the log, the service, and a clock that moves when a test changes it.
 */
#include "service/VantorelAuth.h"

#include "sessions/HttpClient.h"
#include "tests/service/FakeService.h"
#include "tests/state/TempHome.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace vantorel {
namespace {

using testing::FakeService;
using testing::ReadTestFile;
using testing::RunSync;
using testing::TempHome;
using testing::WaitUntil;

// The browser of the tests: fetches the sign-in page and follows its redirect to the loopback callback, keeping
// the last page it was shown.
struct Browser {
    // A member because replies belong to their manager and must not die before they finish.
    // Redirects rely on the manager's default policy, as the request sets none.
    QNetworkAccessManager Manager;
    QByteArray Page;
    bool Done = false;

    void Open(const QUrl& url) {
        // Cleared before each request, so a wait on Done means the page of the latest Open.
        Done = false;
        QNetworkReply* reply = Manager.get(QNetworkRequest(url));
        // The reply is also the context object: deleting it drops the connection and the lambda
        // with it.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            Page = reply->readAll();
            Done = true;
            // Deferred because this runs inside the reply's own signal.
            reply->deleteLater();
        });
    }
};

struct SignInFixture {
    SignInFixture() : Auth(Http) {
        Auth.BaseUrl = Service.BaseUrl();
        // The clock reads Now at each call, so a test that changes Now later moves the time Auth
        // sees without sleeping.
        Auth.SetClock([this] { return Now; });
    }
    std::string Log() const { return ReadTestFile(Home.DataFolder() / "signin.log"); }
    // The state ties a callback to its attempt; the tests read it from the URL, as the sign-in
    // page would.
    static QString StateOf(const VantorelAuth::LoginAttempt& attempt) {
        return QUrlQuery(QUrl(attempt.Url).query()).queryItemValue(QStringLiteral("state"));
    }
    static quint16 PortOf(const VantorelAuth::LoginAttempt& attempt) {
        const QString callback = QUrl::fromPercentEncoding(
            QUrlQuery(QUrl(attempt.Url).query()).queryItemValue(QStringLiteral("callback"), QUrl::FullyEncoded).toUtf8());
        return static_cast<quint16>(QUrl(callback).port());
    }
    // Waits for the attempt's result, which requires that the attempt has a Completion. A stuck
    // listener throws after a minute and so fails the test.
    SignInOutcome Completion(const VantorelAuth::LoginAttempt& attempt) {
        const QFuture<SignInOutcome> future = *attempt.Completion;
        QDeadlineTimer limit(std::chrono::minutes(1));
        while (!future.isFinished()) {
            if (limit.hasExpired())
                throw std::runtime_error("the loopback listener did not finish within a minute");
            // Blocking on the future here would stop the socket and network events of this thread
            // that lead to its result.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return future.result();
    }
    // One raw request to the loopback listener, sent in the given pieces; returns the page it answers.
    QByteArray Raw(quint16 port, const QList<QByteArray>& pieces, bool closeEarly = false) {
        QTcpSocket socket;
        QByteArray answer;
        bool closed = false;
        QObject::connect(&socket, &QTcpSocket::disconnected, [&closed] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Blocking is fine at this point: the system completes a connection to a listening port
        // before the listener accepts it. On failure the returned text matches no expected page,
        // so the caller's check fails.
        if (!socket.waitForConnected(5000))
            return "no connection";
        for (const QByteArray& piece : pieces) {
            socket.write(piece);
            socket.flush();
            // Lets the listener read this piece before the next is written; otherwise two pieces
            // could arrive as one read and the split would test nothing.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (closeEarly) {
            // Hangs up without waiting for an answer, then runs the loop so that the listener
            // notices the disconnect before the caller goes on.
            socket.close();
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return {};
        }
        // The end of the answer is the listener closing the connection; the Content-Length is not
        // interpreted here.
        WaitUntil(closed, "the loopback answer");
        answer += socket.readAll();
        return answer;
    }

    // Members are built in this order and destroyed in reverse. Home comes first so that the rest
    // lives inside it, and Http comes before Auth, which is constructed with it.
    TempHome Home;
    FakeService Service;
    HttpClient Http;
    VantorelAuth Auth;
    // Stands still between changes. The loopback limit does not follow it: the timeout test leaves
    // Now alone and still times out.
    std::chrono::system_clock::time_point Now = std::chrono::system_clock::now();
};

// The full path: the opener hands the URL to Browser, the service redirects to the listener, the
// token is exchanged, and then the page is answered. The page can say that the sign-in worked only
// once the exchange has ended.
TEST(BrowserSignIn, TheBrowserRoundTripSignsInAndThePageComesAfterTheExchange) {
    SignInFixture f;
    Browser browser;
    f.Auth.SetBrowserOpener([&browser](const QUrl& url) { browser.Open(url); });
    const VantorelAuth::LoginAttempt attempt = f.Auth.StartBrowserLogin();
    EXPECT_TRUE(attempt.Ok);
    EXPECT_EQ(attempt.Message,
              QStringLiteral("Signing in - finish in the browser. This window completes it automatically."));
    EXPECT_TRUE(attempt.Url.startsWith(f.Service.BaseUrl() + QStringLiteral("/desktop-auth?state=")));
    EXPECT_TRUE(attempt.Url.contains(QStringLiteral("&callback=http%3A%2F%2F127.0.0.1%3A")));
    EXPECT_EQ(f.StateOf(attempt).size(), 64);
    ASSERT_TRUE(attempt.Completion);

    const SignInOutcome outcome = f.Completion(attempt);
    EXPECT_EQ(outcome, (SignInOutcome{QStringLiteral("Signed in as ada."), true}));
    EXPECT_EQ(f.Auth.ApiToken(), QStringLiteral("ada-api-token"));
    // The result can be ready before the browser has read its page, so the page needs its own
    // wait.
    WaitUntil(browser.Done, "the browser");
    EXPECT_TRUE(browser.Page.contains("<h1>Signed in. You can close this tab and go back to the app.</h1>"))
        << browser.Page.toStdString();

    // The log shows the length of a state in place of its value, which keeps the line useful
    // without revealing it.
    const std::string log = f.Log();
    EXPECT_NE(log.find("  sign-in started against " + f.Service.BaseUrl().toStdString() +
                       ", loopback=http://127.0.0.1:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("/callback (1 attempt(s) pending)"), std::string::npos) << log;
    EXPECT_NE(log.find("&state=<64 chars>"), std::string::npos) << log;
    EXPECT_EQ(log.find(f.StateOf(attempt).toStdString()), std::string::npos) << "state values are never logged";
}

// Refused requests must leave both the listener and the attempt alive, so all of them go to the
// same port before the genuine callback does.
TEST(BrowserSignIn, TheListenerRefusesStraysAndWrongStatesAndWaitsForTheGenuineCallback) {
    SignInFixture f;
    const VantorelAuth::LoginAttempt attempt = f.Auth.StartBrowserLogin();
    const quint16 port = f.PortOf(attempt);
    // The same token goes into the refused requests and the genuine one, so the success at the end
    // also shows that no refusal spoiled it.
    const QString token = f.Service.SignInToken();

    const auto page = [&](const QByteArray& target) {
        return f.Raw(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    };
    EXPECT_TRUE(page("/favicon.ico").contains("Waiting for the sign-in to come back\xE2\x80\xA6"));
    EXPECT_TRUE(page("/elsewhere?token=" + token.toUtf8() + "&state=" + f.StateOf(attempt).toUtf8())
                    .contains("Waiting for the sign-in"))
        << "token and state count only on /callback";
    EXPECT_TRUE(page("/callback?token=" + token.toUtf8() + "&state=0123").contains(
        "Sign-in state mismatch - callback rejected."));
    // A callback without state is refused too: another local program could otherwise sign the user into its own
    // account.
    EXPECT_TRUE(page("/callback?token=" + token.toUtf8()).contains("Sign-in state mismatch - callback rejected."));
    // A connection that ends before its request head does not end the sign-in.
    f.Raw(port, {"GET /callback?token=" + token.toUtf8()}, true);
    // Two strays, two refusals and a broken connection later, the attempt still waits.
    EXPECT_EQ(f.Auth.PendingAttemptCount(), 1u);

    // The genuine callback, split over two packets, keeps its token.
    const QByteArray answer = f.Raw(port, {"GET /callback?tok", "en=" + token.toUtf8() + "&state=" +
                                                                   f.StateOf(attempt).toUtf8() +
                                                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
    // The first piece ends inside the word token, so the listener has to gather the request head
    // before it parses the target.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "))
        << answer.toStdString();
    EXPECT_TRUE(answer.contains("<h1>Signed in. You can close this tab and go back to the app.</h1>"));
    EXPECT_EQ(f.Completion(attempt), (SignInOutcome{QStringLiteral("Signed in as ada."), true}));
    EXPECT_EQ(f.Auth.PendingAttemptCount(), 0u);
    EXPECT_EQ(f.Log().find(token.toStdString()), std::string::npos);
}

// The service's error message ends up in an HTML page, so its markup must arrive escaped: < as
// &lt;, ' as &#39; and & as &amp;. The token can be any text because the fault answers the
// exchange with 400.
TEST(BrowserSignIn, AFailedExchangeIsToldOnThePageAsText) {
    SignInFixture f;
    const VantorelAuth::LoginAttempt attempt = f.Auth.StartBrowserLogin();
    f.Service.Fault({{"path", "/api/auth/exchange"},
                     {"status", 400},
                     {"body", R"({"message":"<script>alert('x')</script> & more"})"}});
    const QByteArray answer = f.Raw(f.PortOf(attempt), {"GET /callback?token=abc&state=" + f.StateOf(attempt).toUtf8() +
                                                        " HTTP/1.1\r\n\r\n"});
    EXPECT_FALSE(answer.contains("<script>"));
    EXPECT_TRUE(answer.contains("<h1>Sign-in failed: the server returned 400 BadRequest - "
                                "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more</h1>"))
        << answer.toStdString();
    EXPECT_FALSE(f.Completion(attempt).Success);
    EXPECT_FALSE(f.Auth.IsSignedIn());
}

TEST(BrowserSignIn, AListenerWithoutCallbackTimesOutAndReleasesItsPort) {
    SignInFixture f;
    // Set before the sign-in starts, so that its listener runs with the short limit.
    f.Auth.SetLoopbackLimit(std::chrono::milliseconds(300));
    const VantorelAuth::LoginAttempt attempt = f.Auth.StartBrowserLogin();
    EXPECT_EQ(f.Completion(attempt),
              (SignInOutcome{QStringLiteral("The sign-in timed out - press Sign in again."), false}));
    EXPECT_NE(f.Log().find("  loopback callback timed out\r\n"), std::string::npos);
    // The attempt's URL still names the old port; a refused connection there shows that the
    // listener has closed.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, f.PortOf(attempt));
    EXPECT_FALSE(socket.waitForConnected(2000));
}

// Pasted links. Each case starts two sign-ins (the second newer), may move the clock, then pastes a link made from
// a fresh sign-in token.
struct PasteCase {
    const char* Name;
    // With 1 there is no older attempt, and with 0 no state exists at all.
    int Started;       // sign-ins started before pasting
    const char* Link;  // {token}, {state} (the newest attempt's) and {older} are filled in
    // Added to the fixture's clock after the sign-ins start, so it is their age when the link is
    // pasted.
    int MinutesLater;
    const char* Expected; // empty: signed in
    // A success uses up the one attempt it matches, 2 becoming 1; a refusal leaves the count as it
    // was, even for an expired attempt.
    std::size_t PendingAfter;
};

class BrowserSignInPaste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(BrowserSignInPaste, IsCheckedAgainstThePendingSignIns) {
    SignInFixture f;
    const PasteCase& c = GetParam();
    QString newest;
    QString older;
    for (int i = 0; i < c.Started; ++i) {
        // Shifts the states along: after two rounds older is the first attempt's state and newest
        // the second's; after one round older is still empty.
        older = newest;
        newest = f.StateOf(f.Auth.StartBrowserLogin());
    }
    f.Now += std::chrono::minutes(c.MinutesLater);
    QString link = QString::fromUtf8(c.Link);
    link.replace(QStringLiteral("{token}"), f.Service.SignInToken())
        .replace(QStringLiteral("{state}"), newest)
        .replace(QStringLiteral("{older}"), older);
    const SignInOutcome outcome = RunSync(f.Auth.CompleteLoginAsync(link));
    // Tests the first character, so an empty text selects the signed-in branch.
    if (*c.Expected) {
        EXPECT_EQ(outcome, (SignInOutcome{QString::fromUtf8(c.Expected), false}));
        EXPECT_FALSE(f.Auth.IsSignedIn());
        // Messages about the pasted text itself are not looked for in the log. Refusals of a
        // well-formed link are: "The sign-in expired" does not start with "The callback", so its
        // log line is required.
        if (!std::string(c.Expected).starts_with("Paste") && !std::string(c.Expected).starts_with("That") &&
            !std::string(c.Expected).starts_with("The callback"))
            EXPECT_NE(f.Log().find("  callback refused: " + std::string(c.Expected)), std::string::npos);
    } else {
        EXPECT_EQ(outcome, (SignInOutcome{QStringLiteral("Signed in as ada."), true}));
    }
    EXPECT_EQ(f.Auth.PendingAttemptCount(), c.PendingAfter);
    EXPECT_EQ(f.Log().find("ada-api-token"), std::string::npos);
}

// Success cases cover either pending attempt and a link wrapped in spaces, quotes and angle
// brackets. Expired carries the right state, but six minutes late.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserSignInPaste,
    ::testing::Values(
        PasteCase{"VantorelLink", 2, "vantorel://auth/callback?token={token}&state={state}", 0, "", 1},
        PasteCase{"OlderAttempt", 2, "vantorel://auth/callback?token={token}&state={older}", 0, "", 1},
        PasteCase{"QuotedAndBracketed", 1, "  \"<http://127.0.0.1:9/callback?token={token}&state={state}>\" ", 0, "", 0},
        PasteCase{"NoState", 2, "vantorel://auth/callback?token={token}", 0,
                  "Sign-in state mismatch - callback rejected.", 2},
        PasteCase{"WrongState", 2, "vantorel://auth/callback?token={token}&state=abc", 0,
                  "Sign-in state mismatch - callback rejected.", 2},
        PasteCase{"Expired", 2, "vantorel://auth/callback?token={token}&state={state}", 6,
                  "The sign-in expired - press Sign in again.", 2},
        PasteCase{"NoneStarted", 0, "vantorel://auth/callback?token={token}&state=abc", 0,
                  "No sign-in is in progress - press Sign in first.", 0},
        PasteCase{"Empty", 1, " '' ", 0, "Paste the callback URL first.", 1},
        PasteCase{"NotALink", 1, "ada-api-token", 0, "That does not look like a valid callback URL.", 1},
        PasteCase{"NoToken", 1, "vantorel://auth/callback?state={state}", 0, "The callback URL has no token.", 1}),
    [](const ::testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.Name); });

// Six sign-ins leave five pending, the first having been dropped. The refused paste changes
// nothing and the accepted one removes its attempt, which leaves four.
TEST(BrowserSignIn, ALinkWorksOnceAndOnlyTheLastFiveSignInsCount) {
    SignInFixture f;
    QStringList states;
    for (int i = 0; i < 6; ++i)
        states << f.StateOf(f.Auth.StartBrowserLogin());
    EXPECT_EQ(f.Auth.PendingAttemptCount(), 5u);
    const auto paste = [&](const QString& state) {
        return RunSync(f.Auth.CompleteLoginAsync(QStringLiteral("vantorel://auth/callback?token=") +
                                                 f.Service.SignInToken() + QStringLiteral("&state=") + state));
    };
    EXPECT_EQ(paste(states[0]).Message, QStringLiteral("Sign-in state mismatch - callback rejected."));
    const QString link = QStringLiteral("vantorel://auth/callback?token=") + f.Service.SignInToken() +
                         QStringLiteral("&state=") + states[5];
    EXPECT_TRUE(RunSync(f.Auth.CompleteLoginAsync(link)).Success);
    // The link's state went with its first use, so the second paste matches no pending attempt and
    // reads as a mismatch.
    EXPECT_EQ(RunSync(f.Auth.CompleteLoginAsync(link)).Message,
              QStringLiteral("Sign-in state mismatch - callback rejected."));
    EXPECT_EQ(f.Auth.PendingAttemptCount(), 4u);
}

// A common beginning is not enough: abc differs from abcd, and a null text from a.
TEST(BrowserSignIn, FixedTimeEqualsComparesWholeTexts) {
    EXPECT_TRUE(VantorelAuth::FixedTimeEquals(QStringLiteral("abc"), QStringLiteral("abc")));
    EXPECT_FALSE(VantorelAuth::FixedTimeEquals(QStringLiteral("abc"), QStringLiteral("abd")));
    EXPECT_FALSE(VantorelAuth::FixedTimeEquals(QStringLiteral("abc"), QStringLiteral("abcd")));
    EXPECT_FALSE(VantorelAuth::FixedTimeEquals(QString(), QStringLiteral("a")));
    // Two states in a row must differ, or one attempt's callback would fit another.
    const QString state = VantorelAuth::GenerateState();
    EXPECT_EQ(state.size(), 64);
    EXPECT_NE(state, VantorelAuth::GenerateState());
}

} // namespace
} // namespace vantorel
