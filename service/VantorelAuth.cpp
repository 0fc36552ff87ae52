/*
 * Signs the user in to the service and keeps the API token in use. StartBrowserLogin registers an
 * attempt with a random state, opens a loopback listener and sends the browser off; the answer
 * arrives at WaitForLoopbackAsync or, as a link, at CompleteLoginAsync. Both paths pass
 * CheckAttempt, which uses up the attempt, and then ExchangeAsync, which trades the token, stores
 * the credential and emits Changed. UseApiTokenAsync takes a ready token instead. The pending
 * attempts are guarded by a mutex. AuthCallbackRouter is a process-wide relay that holds a link
 * until a handler subscribes.
 */
#include "service/VantorelAuth.h"

#include "common/Errors.h"
#include "service/CredentialStore.h"
#include "service/SyncSettings.h"
#include "sessions/HttpClient.h"
#include "sessions/ServiceRecords.h"
#include "state/SyncLog.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <nlohmann/json.hpp>
#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcoroiodevice.h>
#include <qcoro/qcorotcpserver.h>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <memory>

namespace vantorel {

namespace {

const QString kSignedInPage = QStringLiteral("Signed in. You can close this tab and go back to the app.");
const QString kWaitingPage = QStringLiteral("Waiting for the sign-in to come back\u2026");
// Stands in wherever no user name is known, so a signed-in state has a name to show.
const QString kDefaultUsername = QStringLiteral("Vantorel user");

// Removes every trailing slash, so that joining a path such as "/api/auth/validate" does not
// produce a double slash.
QString TrimEndSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Encodes reserved characters such as ":", "/" and "&" as well, which lets the callback address
// travel as one value inside another query.
QString EscapeData(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A URL-encoded form: percent escapes are UTF-8 bytes, "+" is a blank, keys are compared ignoring letter case and
// the values of a repeated key are joined with ",".
std::map<QString, QString> ParseForm(const QString& query) {
    std::map<QString, QString> values;
    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const auto decode = [](QString part) {
            // Has to come before percent decoding: a literal plus arrives as "%2B" and would
            // otherwise be turned into a blank too.
            part.replace(QLatin1Char('+'), QLatin1Char(' '));
            return QUrl::fromPercentEncoding(part.toUtf8());
        };
        // A piece without "=" becomes a key with an empty value. Keys are stored in lower case, so
        // "a=1&A=2+3" gives one entry "a" with "1,2 3".
        const QString key = decode(equals < 0 ? pair : pair.left(equals)).toLower();
        const QString value = equals < 0 ? QString() : decode(pair.mid(equals + 1));
        auto [it, inserted] = values.try_emplace(key, value);
        if (!inserted)
            it->second += QLatin1Char(',') + value;
    }
    return values;
}

// An absent key and an empty value look alike to the caller. The key must be given in lower case,
// as ParseForm stores it.
QString FormValue(const std::map<QString, QString>& form, const char* key) {
    const auto it = form.find(QString::fromLatin1(key));
    return it == form.end() ? QString() : it->second;
}

QString HtmlEscape(const QString& text) {
    // toHtmlEscaped leaves the apostrophe alone, so it is replaced separately.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

QString TypeName(const std::exception& error) {
    return QString::fromStdString(FailureTypeName(error));
}

} // namespace

// The default opener does nothing, so no browser is started until another one is set. The clock is
// a member too, so that the expiry of attempts can be driven by a different time source.
VantorelAuth::VantorelAuth(HttpClient& http, QObject* parent)
    : QObject(parent), m_http(http), m_opener([](const QUrl&) {}), m_clock([] { return std::chrono::system_clock::now(); }) {}

VantorelAuth::~VantorelAuth() = default;

// Computed on each call, because LoadAsync may change BaseUrl.
QString VantorelAuth::Base() const {
    return TrimEndSlashes(BaseUrl);
}

// Expired attempts are included until the next StartBrowserLogin drops them.
std::size_t VantorelAuth::PendingAttemptCount() const {
    std::lock_guard lock(m_attemptsLock);
    return m_pendingAttempts.size();
}

QString VantorelAuth::GenerateState() {
    std::array<quint32, 8> words{};
    // Eight words of 32 bits from the system's random source make a state of 256 bits that cannot
    // be guessed.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString state;
    for (const quint32 word : words)
        state += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return state;
}

bool VantorelAuth::FixedTimeEquals(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Leaving early reveals no more than the length, which is the same for every generated state.
    if (a.size() != b.size() || x.size() != y.size())
        return false;
    unsigned char difference = 0;
    // Differences are collected over the full length instead of stopping at the first one, so the
    // duration does not tell how many leading characters were right.
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

QByteArray VantorelAuth::ResponsePage(const QString& message) {
    // The body is turned into UTF-8 first because Content-Length counts bytes, not characters: the
    // ellipsis of the waiting page alone takes 3. The message is escaped since it can carry text
    // sent by the server.
    const QByteArray body = (QStringLiteral("<!DOCTYPE html>\n"
                                            "<html><head><meta charset=\"utf-8\"><title>Vantorel</title></head>\n"
                                            "<body style=\"font-family: sans-serif; text-align: center; padding: 60px;\">\n"
                                            "<h1>") +
                             HtmlEscape(message) + QStringLiteral("</h1>\n</body></html>"))
                                .toUtf8();
    // The status is 200 for refusals as well; the outcome is told by the text of the page.
    QByteArray head = "HTTP/1.1 200 OK\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) +
                      "\r\n"
                      "Connection: close\r\n"
                      "\r\n";
    return head + body;
}

QString VantorelAuth::ServerMessage(const QByteArray& body) {
    try {
        const auto json = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size());
        if (!json.is_object())
            return {};
        // "message" is preferred over "error", and an empty or non-string value moves on to the
        // next key.
        for (const char* key : {"message", "error"}) {
            const auto it = json.find(key);
            if (it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                return QString::fromStdString(it->get<std::string>());
        }
    } catch (...) {
    }
    return {};
}

QCoro::Task<> VantorelAuth::LoadAsync() {
    const std::optional<StoredCredential> credential = co_await CredentialStore::LoadAsync();
    if (!credential)
        co_return;
    // An absent or blank saved address means the credential does not name its server.
    const QString saved = credential->BaseUrl.value_or(QString());
    if (PinnedToServer) {
        // A credential saved without a server would otherwise follow any --server address: only the default
        // server may take it.
        const QString server = saved.trimmed().isEmpty() ? SyncSettings::DefaultBaseUrl : saved;
        // Addresses are compared ignoring letter case and trailing slashes. On a mismatch nothing
        // in memory changes and no signal is sent; the stored credential stays where it is.
        if (TrimEndSlashes(server).compare(Base(), Qt::CaseInsensitive) != 0)
            co_return;
    }
    m_apiToken = credential->ApiToken;
    m_username = credential->Username;
    // A credential without an address leaves the configured BaseUrl in place.
    if (!saved.trimmed().isEmpty())
        BaseUrl = saved;
    emit Changed();
}

QCoro::Task<> VantorelAuth::SignOutAsync() {
    // Memory is cleared before the wait, so code that runs while the stored credential is being
    // deleted already finds the user signed out.
    m_apiToken.reset();
    m_username.reset();
    co_await CredentialStore::DeleteAsync();
    emit Changed();
}

// Trades the token from a callback for an API token. Standard exceptions, including those of
// storing the credential, become a failed outcome, so the callers get a message to show.
QCoro::Task<SignInOutcome> VantorelAuth::ExchangeAsync(QString token) {
    QString failure;
    try {
        HttpRequest request;
        request.Method = "POST";
        request.Url = QUrl(Base() + QStringLiteral("/api/auth/exchange"));
        TokenExchangeRequest exchange;
        exchange.Token = token;
        exchange.DeviceName = QStringLiteral("Vantorel app on ") + QSysInfo::machineHostName();
        exchange.InstallId = InstallId;
        request.Body = QByteArray::fromStdString(SyncJsonContext::Write(exchange));
        request.Headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        const HttpResponse response = co_await m_http.SendAsync(std::move(request));
        // No status means no HTTP answer at all. Throwing sends this case through the handler
        // below, which logs it and words it like other failures.
        if (!response.Status)
            throw std::runtime_error(response.Error.toStdString());

        const int status = *response.Status;
        const QString bodyText = response.Text();
        QString line = QStringLiteral("token exchange: ") + QString::number(status) + QLatin1Char(' ') +
                       HttpStatusName(status);
        // The body is logged for failures alone, and redacted: a successful answer contains the
        // API token.
        if (!response.IsSuccess())
            line += QStringLiteral(", body: ") + SyncLog::Redact(bodyText);
        SyncLog::Write(line);

        if (!response.IsSuccess()) {
            // The server's own reason is appended when it gives one: a message of "expired" makes
            // the text end in " - expired", otherwise it ends in a full stop.
            const QString m = ServerMessage(response.Body);
            co_return SignInOutcome{QStringLiteral("Sign-in failed: the server returned ") + QString::number(status) +
                                        QLatin1Char(' ') + HttpStatusName(status) +
                                        (m.isEmpty() ? QStringLiteral(".") : QStringLiteral(" - ") + m),
                                    false};
        }
        const std::optional<TokenExchangeResponse> answer =
            SyncJsonContext::Read<TokenExchangeResponse>(std::string_view(response.Body.constData(), response.Body.size()));
        // A success status is not enough: an answer that cannot be read or has an empty token must
        // not overwrite a working credential.
        if (!answer || !answer->ApiToken || answer->ApiToken->isEmpty()) {
            SyncLog::Write(QStringLiteral("token exchange returned no apiToken: ") + SyncLog::Redact(bodyText));
            co_return SignInOutcome{QStringLiteral("Sign-in failed: the server returned no API token."), false};
        }
        const QString apiToken = *answer->ApiToken;
        const QString username = answer->Username.value_or(kDefaultUsername);
        // The token is taken into use only once it is stored: a failed save leaves the previous state.
        co_await CredentialStore::SaveAsync(apiToken, username, BaseUrl);
        m_apiToken = apiToken;
        m_username = username;
        SyncLog::Write(QStringLiteral("signed in as ") + username);
        emit Changed();
        co_return SignInOutcome{QStringLiteral("Signed in as ") + username + QStringLiteral("."), true};
    } catch (const std::exception& e) {
        SyncLog::Write(QStringLiteral("token exchange threw ") + TypeName(e) + QStringLiteral(": ") +
                       QString::fromUtf8(e.what()));
        failure = QString::fromUtf8(e.what());
    }
    co_return SignInOutcome{QStringLiteral("Sign-in failed: ") + failure, false};
}

// Unlike ExchangeAsync this lets a failure to store the credential reach the caller as an
// exception. The token is a copy held by the coroutine, so the caller's string may go away during
// the waits.
QCoro::Task<SignInOutcome> VantorelAuth::UseApiTokenAsync(QString token) {
    token = token.trimmed();
    if (token.isEmpty())
        co_return SignInOutcome{QStringLiteral("Paste an API token first."), false};
    // The token is tried on the server first, so a mistyped one neither replaces the stored
    // credential nor the one in use.
    const SignInOutcome validation = co_await ValidateTokenAsync(token);
    if (!validation.Success)
        co_return SignInOutcome{validation.Message, false};
    // The validation returns no name, so the name already held is kept, or the default is used.
    const QString username = m_username.value_or(kDefaultUsername);
    // Throws when the credential cannot be stored; the state is only changed after it was.
    co_await CredentialStore::SaveAsync(token, username, BaseUrl);
    m_apiToken = token;
    m_username = username;
    emit Changed();
    co_return SignInOutcome{QStringLiteral("Signed in as ") + username + QStringLiteral("."), true};
}

// Reports three cases: no answer, a success status with an empty message, and any other status as
// a rejection. A server error such as 500 also ends in the last case, so this result alone must
// not sign the user out.
QCoro::Task<SignInOutcome> VantorelAuth::ValidateTokenAsync(QString token) {
    HttpRequest request;
    request.Url = QUrl(Base() + QStringLiteral("/api/auth/validate"));
    request.Headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + token.toUtf8())));
    const HttpResponse response = co_await m_http.SendAsync(std::move(request));
    if (!response.Status)
        co_return SignInOutcome{QStringLiteral("Could not reach ") + Base() + QStringLiteral(": ") + response.Error,
                                false};
    if (response.IsSuccess())
        co_return SignInOutcome{QString(), true};
    co_return SignInOutcome{QStringLiteral("The server rejected the token (") + QString::number(*response.Status) +
                                QLatin1Char(' ') + HttpStatusName(*response.Status) + QStringLiteral(")."),
                            false};
}

// True for 401 alone. A broken connection or a 500 gives false, which keeps an outage from costing
// the user the credential.
QCoro::Task<bool> VantorelAuth::WasRejectedAsync(QString token) {
    HttpRequest request;
    request.Url = QUrl(Base() + QStringLiteral("/api/auth/validate"));
    request.Headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + token.toUtf8())));
    const HttpResponse response = co_await m_http.SendAsync(std::move(request));
    co_return response.Status && *response.Status == 401;
}

QCoro::Task<bool> VantorelAuth::ValidateAsync() {
    if (!IsSignedIn())
        co_return false;
    // Copied because the user may sign out or in again during the waits below. The later
    // comparison with m_apiToken makes sure that a newer token is not discarded for the rejection
    // of this one.
    const QString token = *m_apiToken;
    const SignInOutcome first = co_await ValidateTokenAsync(token);
    if (first.Success)
        co_return true;
    // One rejection may be a glitch of the service; only a second 401 for the same token signs the user out.
    if (co_await WasRejectedAsync(token) && m_apiToken == token) {
        m_apiToken.reset();
        m_username.reset();
        co_await CredentialStore::DeleteAsync();
        emit Changed();
    }
    // False means that the token was not confirmed, not that the user was signed out; after a
    // network failure the credential is still in place.
    co_return false;
}

// Gives each refusal a log entry with the same text that the user sees.
SignInOutcome VantorelAuth::Refuse(const QString& message) {
    SyncLog::Write(QStringLiteral("callback refused: ") + message);
    return SignInOutcome{message, false};
}

// The attempt check shared by the loopback callback and the pasted link. The state must be given and must match a
// live attempt: a callback without state is refused, so no other local program can complete a pending sign-in with
// a token of its own account.
std::optional<SignInOutcome> VantorelAuth::CheckAttempt(const QString& state) {
    // Returns none when the attempt is accepted. The flags carry the result out of the locked
    // block, so that Refuse writes its log entry without holding the lock.
    bool anyPending = false;
    bool anyLive = false;
    bool chosen = false;
    {
        std::lock_guard lock(m_attemptsLock);
        const auto now = m_clock();
        anyPending = !m_pendingAttempts.empty();
        std::optional<QString> match;
        for (const Attempt& attempt : m_pendingAttempts) {
            // Expired attempts are skipped but stay in the list, which allows "expired" to be told
            // apart from "none started". An attempt is still live at the exact moment of its
            // expiry.
            if (attempt.Expiry < now)
                continue;
            anyLive = true;
            // Every live attempt is compared, so the time taken does not tell which one matched.
            if (!state.isEmpty() && FixedTimeEquals(attempt.State, state) && !match)
                match = attempt.State;
        }
        if (match) {
            chosen = true;
            // Each state works once. Finding and removing happen under one lock, so two callbacks
            // with the same state cannot both pass. The match is a copy of the text, because
            // erasing moves the list's elements. A failed exchange afterwards does not bring the
            // attempt back.
            std::erase_if(m_pendingAttempts, [&](const Attempt& a) { return a.State == *match; });
        }
    }
    // The order goes from the broadest cause to the narrowest: with one expired attempt anyPending
    // is true and anyLive false, so the user is told to start again rather than that the state is
    // wrong.
    if (!anyPending)
        return Refuse(QStringLiteral("No sign-in is in progress - press Sign in first."));
    if (!anyLive)
        return Refuse(QStringLiteral("The sign-in expired - press Sign in again."));
    if (!chosen)
        return Refuse(QStringLiteral("Sign-in state mismatch - callback rejected."));
    return std::nullopt;
}

VantorelAuth::LoginAttempt VantorelAuth::StartBrowserLogin() {
    const QString state = GenerateState();
    std::size_t pending = 0;
    {
        std::lock_guard lock(m_attemptsLock);
        const auto now = m_clock();
        // The attempt is recorded before the browser opens, so even an immediate callback finds
        // it.
        std::erase_if(m_pendingAttempts, [&](const Attempt& a) { return a.Expiry < now; });
        m_pendingAttempts.push_back(Attempt{state, now + AttemptLifetime});
        // New attempts are added at the back, so the front is the oldest. Its browser page can no
        // longer complete a sign-in once it is dropped here.
        while (m_pendingAttempts.size() > MaxPendingAttempts)
            m_pendingAttempts.erase(m_pendingAttempts.begin());
        pending = m_pendingAttempts.size();
    }

    auto* listener = new QTcpServer();
    listener->setMaxPendingConnections(128);
    QString callback;
    // Listening on the loopback address keeps the port unreachable from other machines. Port 0
    // lets the system choose a free one, so the number can be read only after listen has
    // succeeded.
    if (listener->listen(QHostAddress::LocalHost, 0)) {
        callback = QStringLiteral("http://127.0.0.1:") + QString::number(listener->serverPort()) +
                   QStringLiteral("/callback");
    } else {
        SyncLog::Write(QStringLiteral("loopback listener could not be opened (") + listener->errorString() +
                       QStringLiteral("); falling back to the vantorel:// route only"));
        // The listener has no parent, so it is deleted here; on the other path the coroutine below
        // takes ownership of it.
        delete listener;
        listener = nullptr;
    }

    QString url = Base() + QStringLiteral("/desktop-auth?state=") + EscapeData(state);
    // Without a listener the address carries the state alone, and the sign-in has to come back as
    // a link through CompleteLoginAsync.
    if (!callback.isEmpty())
        url += QStringLiteral("&callback=") + EscapeData(callback);

    LoginAttempt attempt;
    attempt.Ok = true;
    attempt.Message = QStringLiteral("Signing in - finish in the browser. This window completes it automatically.");
    attempt.Url = url;
    // Without a listener Completion stays as it was constructed, and no loopback result will ever
    // arrive through it.
    if (listener) {
        auto promise = std::make_shared<QPromise<SignInOutcome>>();
        promise->start();
        // The future is taken before the coroutine is started, because that runs at once up to its
        // first suspension. The promise is shared so that it lives on after this function returns.
        attempt.Completion = promise->future();
        // Runs on its own; the promise carries its outcome to whoever awaits the completion.
        [](QPointer<VantorelAuth> self, QTcpServer* server,
           std::shared_ptr<QPromise<SignInOutcome>> result) -> QCoro::Task<> {
            // The object, server and promise are parameters and not captures: parameters are
            // copied into the coroutine's frame, while captures would vanish with the temporary
            // lambda at its first suspension. The server is freed when the coroutine ends.
            std::unique_ptr<QTcpServer> owned(server);
            SignInOutcome outcome{QStringLiteral("Sign-in failed: the sign-in object is gone."), false};
            if (self)
                outcome = co_await self->WaitForLoopbackAsync(server);
            // The port is closed before the result is published, so whoever awaits the completion
            // finds the listener already shut.
            owned->close();
            result->addResult(outcome);
            result->finish();
        }(QPointer<VantorelAuth>(this), listener, promise);
    }

    // The full address is left out of the log because it contains the state.
    SyncLog::Write(QStringLiteral("sign-in started against ") + BaseUrl + QStringLiteral(", loopback=") +
                   (callback.isEmpty() ? QStringLiteral("none") : callback) + QStringLiteral(" (") +
                   QString::number(pending) + QStringLiteral(" attempt(s) pending)"));

    // Comes last, when the attempt is recorded and the listener is open. Strict mode keeps the
    // percent escapes as they were written.
    m_opener(QUrl(url, QUrl::StrictMode));
    return attempt;
}

QCoro::Task<SignInOutcome> VantorelAuth::WaitForLoopbackAsync(QTcpServer* listener) {
    // The object can be destroyed while this coroutine waits, so `self` is checked after a wait
    // before members are used again. The listener belongs to the caller.
    QPointer<VantorelAuth> self(this);
    const QDeadlineTimer limit(std::chrono::duration_cast<std::chrono::milliseconds>(m_loopbackLimit));
    const auto timedOut = [] {
        SyncLog::Write(QStringLiteral("loopback callback timed out"));
        return SignInOutcome{QStringLiteral("The sign-in timed out - press Sign in again."), false};
    };
    QString failure;
    try {
        // Connections are served one after another. Requests without a token and refused callbacks
        // lead to the next round; a finished exchange, good or bad, ends the loop.
        while (true) {
            if (limit.hasExpired())
                co_return timedOut();
            QTcpSocket* accepted = nullptr;
            // Connections that arrived while the previous one was served are already queued and
            // may not be signalled again, so the queue is looked at before waiting. The lower
            // bound of 1 keeps the wait positive when the time runs out in between.
            if (listener->hasPendingConnections())
                accepted = listener->nextPendingConnection();
            else
                accepted = co_await qCoro(listener).waitForNewConnection(
                    std::max<qint64>(1, limit.remainingTime()));
            if (!self)
                co_return SignInOutcome{QStringLiteral("Sign-in failed: the sign-in object is gone."), false};
            if (!accepted)
                continue; // the limit is checked at the top
            // Releases the socket on every way out of the round. disconnectFromHost still sends
            // what is queued, and deleteLater avoids destroying the socket while one of its own
            // signals is being handled.
            std::unique_ptr<QTcpSocket, void (*)(QTcpSocket*)> socket(accepted, [](QTcpSocket* s) {
                s->disconnectFromHost();
                s->deleteLater();
            });

            // Read until the end of the request head, bounded in size and time: a request split over several
            // packets keeps its token, and a connection that never finishes its head cannot hold the listener.
            QByteArray head;
            // The smaller of the two limits applies: with 300 ms left overall, a connection gets
            // at most 300 ms even if its own limit is longer.
            const QDeadlineTimer connectionLimit(std::min<qint64>(
                std::chrono::duration_cast<std::chrono::milliseconds>(ConnectionReadLimit).count(),
                std::max<qint64>(1, limit.remainingTime())));
            bool complete = false;
            while (true) {
                // Reading comes before waiting, as the request may already have arrived with the
                // connection. The loop then tests for the end of the head before the size, so a
                // complete head is accepted whatever its length.
                head += socket->readAll();
                if (head.contains("\r\n\r\n") || head.contains("\n\n")) {
                    complete = true;
                    break;
                }
                if (head.size() > MaxRequestHeadBytes || connectionLimit.hasExpired() ||
                    socket->state() != QAbstractSocket::ConnectedState)
                    break;
                co_await qCoro(socket.get()).waitForReadyRead(std::max<qint64>(1, connectionLimit.remainingTime()));
                if (!self)
                    co_return SignInOutcome{QStringLiteral("Sign-in failed: the sign-in object is gone."), false};
            }
            // An incomplete head with time left is not an error: it carries no token below, gets
            // the waiting page if still connected, and the next connection is served.
            if (!complete && limit.hasExpired())
                co_return timedOut();

            // The head as ASCII: bytes above 127 become "?".
            QString text;
            text.reserve(head.size());
            for (const char c : head)
                text += static_cast<unsigned char>(c) > 127 ? QLatin1Char('?') : QLatin1Char(c);
            // Without a line break indexOf gives -1 and left returns the entire text, so a cut-off
            // request can still be logged. Trimming removes the carriage return.
            const QString requestLine = text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
            const QStringList pieces = requestLine.split(QLatin1Char(' '));
            // value gives an empty string for a missing piece, so a malformed line needs no check.
            // "GET /callback?token=T&state=S HTTP/1.1" splits into the method GET, the path
            // /callback and the query "token=T&state=S".
            const QString method = pieces.value(0);
            const QString target = pieces.value(1);
            const qsizetype questionMark = target.indexOf(QLatin1Char('?'));
            const QString path = questionMark < 0 ? target : target.left(questionMark);
            const QString query = questionMark < 0 ? QString() : target.mid(questionMark + 1);
            SyncLog::Write(QStringLiteral("loopback request: ") + SyncLog::Redact(target));

            // Token and state count only on the callback itself, and only from a complete request head.
            QString token;
            QString state;
            if (complete && method == QLatin1String("GET") && path == QLatin1String("/callback")) {
                const auto form = ParseForm(query);
                token = FormValue(form, "token");
                state = FormValue(form, "state");
            }
            const auto respond = [&](const QString& message) {
                // The browser may have closed the connection during the exchange; then there is
                // nobody to answer.
                if (socket->state() == QAbstractSocket::ConnectedState) {
                    socket->write(ResponsePage(message));
                    socket->flush();
                }
            };
            // Browsers also send requests of their own, for instance for a site icon. These must
            // not end the wait for the real callback.
            if (token.isEmpty()) {
                respond(kWaitingPage);
                continue;
            }
            // A refused callback is answered but does not end the wait, so a stray or forged
            // request cannot cancel a sign-in that is still under way.
            if (const std::optional<SignInOutcome> refusal = CheckAttempt(state)) {
                respond(refusal->Message);
                continue;
            }
            // The page tells the outcome, so it is answered after the exchange.
            const SignInOutcome outcome = co_await ExchangeAsync(token);
            // The outcome is still returned when the object is gone; just the page is skipped.
            if (!self)
                co_return outcome;
            respond(outcome.Success ? kSignedInPage : outcome.Message);
            // Gives the page up to 2 seconds to leave, because the caller closes the listener and
            // the socket is released right after the return.
            if (socket->bytesToWrite() > 0)
                co_await qCoro(socket.get()).waitForBytesWritten(2000);
            co_return outcome;
        }
    } catch (const std::exception& e) {
        SyncLog::Write(QStringLiteral("loopback callback threw ") + TypeName(e) + QStringLiteral(": ") +
                       QString::fromUtf8(e.what()));
        failure = QString::fromUtf8(e.what());
    }
    co_return SignInOutcome{QStringLiteral("Sign-in failed: ") + failure, false};
}

// Completes a sign-in from a callback link given as text, with the same attempt check and exchange
// as the loopback route.
QCoro::Task<SignInOutcome> VantorelAuth::CompleteLoginAsync(QString link) {
    const QString quoteChars = QStringLiteral("\"'<>");
    QString text = link.trimmed();
    qsizetype start = 0;
    qsizetype end = text.size();
    // Quotes and angle brackets that came along when the link was copied are removed at both ends,
    // not inside. The second trim takes blanks that stood within them.
    while (start < end && quoteChars.contains(text[start]))
        ++start;
    while (end > start && quoteChars.contains(text[end - 1]))
        --end;
    text = text.mid(start, end - start).trimmed();

    // Only the query is logged, redacted: a pasted bare API token must never reach the log.
    const QUrl url(text, QUrl::StrictMode);
    // A bare token has no scheme and parses as a relative address, so it is treated as no link and
    // just its length is logged.
    const bool absolute = !text.isEmpty() && url.isValid() && !url.isRelative();
    SyncLog::Write(QStringLiteral("callback received: ") +
                   (absolute ? QStringLiteral("?") + SyncLog::Redact(url.query(QUrl::FullyEncoded))
                             : QStringLiteral("<%1 chars, not a link>").arg(text.size())));

    if (text.isEmpty())
        co_return Refuse(QStringLiteral("Paste the callback URL first."));
    if (!absolute)
        co_return Refuse(QStringLiteral("That does not look like a valid callback URL."));
    // The query is taken in its encoded form so that ParseForm does the decoding: an escaped "&"
    // or "+" inside a value would otherwise be read as a separator or a blank.
    const auto form = ParseForm(url.query(QUrl::FullyEncoded));
    const QString token = FormValue(form, "token");
    // Checked before the attempt is looked up, so a link copied without its token does not use up
    // the attempt and the user can paste again.
    if (token.isEmpty())
        co_return Refuse(QStringLiteral("The callback URL has no token."));
    if (const std::optional<SignInOutcome> refusal = CheckAttempt(FormValue(form, "state")))
        co_return *refusal;
    co_return co_await ExchangeAsync(token);
}

namespace {

// The router's lock, handler and waiting link are static locals, created on first use, so they
// work whatever the order in which other static objects are set up.
std::mutex& RouterLock() {
    static std::mutex lock;
    return lock;
}
AuthCallbackRouter::Handler& RouterHandler() {
    static AuthCallbackRouter::Handler handler;
    return handler;
}
// Room for a single link; access needs RouterLock, as does the handler.
std::optional<QString>& RouterWaiting() {
    static std::optional<QString> waiting;
    return waiting;
}

} // namespace

void AuthCallbackRouter::Subscribe(Handler handler) {
    std::optional<QString> waiting;
    Handler call;
    {
        std::lock_guard lock(RouterLock());
        RouterHandler() = std::move(handler);
        // Taking the link out under the lock means it is handed over once, even when two threads
        // subscribe at the same time.
        waiting.swap(RouterWaiting());
        call = RouterHandler();
    }
    // The handler runs after the lock is released and through a copy. It may therefore call
    // Subscribe or Deliver itself without a deadlock, and stays alive if it is replaced meanwhile.
    if (waiting && call)
        call(*waiting);
}

void AuthCallbackRouter::Deliver(const QString& link) {
    Handler call;
    {
        std::lock_guard lock(RouterLock());
        if (!RouterHandler()) {
            // A link that comes before anyone has subscribed is kept for Subscribe. A later one
            // replaces it, so the newest link wins.
            RouterWaiting() = link;
            return;
        }
        call = RouterHandler();
    }
    // Called outside the lock for the same reason as in Subscribe, on the thread that delivered
    // the link.
    call(link);
}

} // namespace vantorel
