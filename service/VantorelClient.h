#pragma once

#include "service/PacingGate.h"
#include "sessions/HttpClient.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vantorel {

class VantorelAuth;

// A service operation's result: the value and the error text for the user's status line (empty when none).
template <typename T>
struct ServiceResult {
    T Value{};
    QString Error;

    bool Ok() const { return Error.isEmpty(); }
};

// The client of the service's HTTP interface for everything but sign-in: the account's lists, creating records,
// the upload and the filing progress. Operations never throw for a failed exchange; they return the value with an
// error text. Every request passes the pacing gate first, so request starts are at least 160 ms apart.
//
// It keeps no copy of the token or the address: both are read from VantorelAuth at every request.
class VantorelClient {
public:
    VantorelClient(HttpClient& http, VantorelAuth& auth);
    VantorelClient(const VantorelClient&) = delete;
    VantorelClient& operator=(const VantorelClient&) = delete;

    // VantorelAuth's address without trailing "/".
    QString BaseUrl() const;

    // One exchange: (answer body text, none) for 2xx; otherwise (none, message), and a failed answer is written to
    // the sign-in log with its body redacted.
    QCoro::Task<ServiceResult<std::optional<QString>>> SendAsync(QByteArray method, QString pathAndQuery,
                                                                 std::optional<QByteArray> jsonBody = std::nullopt);

    // The pacing gate every request passes, the upload's attempts included.
    QCoro::Task<> ThrottleAsync() { return m_gate.PassAsync(); }
    PacingGate& Gate() noexcept { return m_gate; }

    HttpClient& Http() noexcept { return m_http; }
    VantorelAuth& Auth() noexcept { return m_auth; }

    // The first line of an answer body for a message: trimmed, empty for an HTML page, cut to 200 characters
    // and "…".
    static QString FirstLine(const QString& text);
    // "The server returned 404 NotFound." or with ": " and the body's first line.
    static QString StatusMessage(int status, const QString& body);
    // RFC 3986 escaping of a URI data string: unreserved characters kept, every other UTF-8 byte percent-encoded.
    static QString EscapeDataString(const QString& text);

    static inline const QString NotSignedIn = QStringLiteral("Not signed in to Vantorel.");
    static inline const QString Cancelled = QStringLiteral("Cancelled.");

private:
    HttpClient& m_http;
    VantorelAuth& m_auth;
    PacingGate m_gate;
};

} // namespace vantorel
