#pragma once

#include "service/SignInOutcome.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace vantorel {

class HttpClient;

// The sign-in state of the program: the API token, the user name and the server the token belongs to, kept in
// the stored credential and validated with the service. Also runs the browser sign-in: the loopback listener
// that receives the service's callback and the pasted sign-in link, both checked against the pending attempts.
//
// Lives on the UI thread; its requests use the shared HTTP client directly (not the service client's pacing).
// Every flow ends in an outcome for the status line and never throws, except UseApiTokenAsync when the credential
// cannot be stored.
class VantorelAuth : public QObject {
    Q_OBJECT

public:
    using SystemClock = std::function<std::chrono::system_clock::time_point()>;
    using BrowserOpener = std::function<void(const QUrl&)>;

    // A browser sign-in that was started.
    struct LoginAttempt {
        bool Ok = true;
        QString Message;
        QString Url;                                 // the page opened in the browser, shown as a fallback link
        std::optional<QFuture<SignInOutcome>> Completion; // the loopback listener's outcome; none without listener

        friend bool operator==(const LoginAttempt& a, const LoginAttempt& b) {
            return a.Ok == b.Ok && a.Message == b.Message && a.Url == b.Url &&
                   a.Completion.has_value() == b.Completion.has_value();
        }
    };

    static constexpr std::chrono::minutes AttemptLifetime{5};
    static constexpr std::size_t MaxPendingAttempts = 5;
    // The loopback listener's limits for one connection: the request head must arrive within this time and size.
    static constexpr std::chrono::seconds ConnectionReadLimit{10};
    static constexpr qsizetype MaxRequestHeadBytes = 16 * 1024;

    explicit VantorelAuth(HttpClient& http, QObject* parent = nullptr);
    ~VantorelAuth() override;

    // Settable by the owner before LoadAsync.
    QString BaseUrl = QStringLiteral("https://beta.vantorel.app");
    std::optional<QString> InstallId;
    bool PinnedToServer = false;

    const std::optional<QString>& ApiToken() const noexcept { return m_apiToken; }
    const std::optional<QString>& Username() const noexcept { return m_username; }
    bool IsSignedIn() const { return m_apiToken && !m_apiToken->isEmpty(); }

    // Takes the stored credential into the state, unless it belongs to another server.
    QCoro::Task<> LoadAsync();
    QCoro::Task<> SignOutAsync();
    // Signs in with a pasted API token after the service accepted it.
    QCoro::Task<SignInOutcome> UseApiTokenAsync(QString token);
    // True when the stored token is accepted; a token the service rejects twice with 401 signs the user out.
    QCoro::Task<bool> ValidateAsync();
    // Turns a short-lived sign-in token into an API token and stores it.
    QCoro::Task<SignInOutcome> ExchangeAsync(QString token);

    // Opens the service's sign-in page in the browser with a new state value and a loopback listener.
    LoginAttempt StartBrowserLogin();
    // Finishes a sign-in from a pasted callback link.
    QCoro::Task<SignInOutcome> CompleteLoginAsync(QString link);

    // Test and platform hooks. The opener is called with the sign-in page (the app passes one that opens the
    // system browser on the UI thread); the clock gives the current UTC time for the attempts' expiry; the limit is
    // how long a loopback listener waits.
    void SetBrowserOpener(BrowserOpener opener) { m_opener = std::move(opener); }
    void SetClock(SystemClock clock) { m_clock = std::move(clock); }
    void SetLoopbackLimit(std::chrono::milliseconds limit) { m_loopbackLimit = limit; }
    std::size_t PendingAttemptCount() const;

    static QString GenerateState();
    static bool FixedTimeEquals(const QString& a, const QString& b);
    // The reply page of the loopback listener: the message is HTML-escaped.
    static QByteArray ResponsePage(const QString& message);
    // The "message" or else "error" string of a JSON object body; empty otherwise.
    static QString ServerMessage(const QByteArray& body);

signals:
    void Changed();

private:
    struct Attempt {
        QString State;
        std::chrono::system_clock::time_point Expiry;
    };

    QString Base() const;
    QCoro::Task<SignInOutcome> ValidateTokenAsync(QString token);
    QCoro::Task<bool> WasRejectedAsync(QString token);
    std::optional<SignInOutcome> CheckAttempt(const QString& state);
    SignInOutcome Refuse(const QString& message);
    QCoro::Task<SignInOutcome> WaitForLoopbackAsync(QTcpServer* listener);

    HttpClient& m_http;
    std::optional<QString> m_apiToken;
    std::optional<QString> m_username;
    mutable std::mutex m_attemptsLock;
    std::vector<Attempt> m_pendingAttempts;
    BrowserOpener m_opener;
    SystemClock m_clock;
    std::chrono::milliseconds m_loopbackLimit = AttemptLifetime;
};

// The hand-over point for a sign-in link that reaches the program from outside (a "vantorel://" link opened by
// the operating system). Nothing registers such a scheme yet; pasted links are the way in.
class AuthCallbackRouter {
public:
    using Handler = std::function<void(const QString&)>;
    // Stores the handler (replacing an earlier one) and hands it a link that was waiting, at once.
    static void Subscribe(Handler handler);
    // Hands a link to the handler, or keeps it until one subscribes.
    static void Deliver(const QString& link);
};

} // namespace vantorel
