/*
 * Sends HTTP requests through one shared QNetworkAccessManager and turns each finished reply into
 * an HttpResponse. SendAsync merges the default headers with the request's own, starts the
 * request, arms a single deadline and waits for the reply's finished signal; the deadline ends
 * that wait by aborting the reply. The response then carries either a status with headers and
 * body, or an error text. Default headers are read when a send starts, so later changes do not
 * reach a request already under way.
 */
#include "sessions/HttpClient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <utility>

namespace vantorel {

namespace {

struct StatusName {
    int Code;
    const char* Name;
};

// The customary identifiers of the HTTP status codes; the one table every service message takes its names from.
constexpr StatusName kStatusNames[] = {
    {100, "Continue"},
    {101, "SwitchingProtocols"},
    {102, "Processing"},
    {103, "EarlyHints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "NonAuthoritativeInformation"},
    {204, "NoContent"},
    {205, "ResetContent"},
    {206, "PartialContent"},
    {207, "MultiStatus"},
    {208, "AlreadyReported"},
    {226, "IMUsed"},
    {300, "MultipleChoices"},
    {301, "MovedPermanently"},
    {302, "Found"},
    {303, "SeeOther"},
    {304, "NotModified"},
    {305, "UseProxy"},
    {306, "Unused"},
    {307, "TemporaryRedirect"},
    {308, "PermanentRedirect"},
    {400, "BadRequest"},
    {401, "Unauthorized"},
    {402, "PaymentRequired"},
    {403, "Forbidden"},
    {404, "NotFound"},
    {405, "MethodNotAllowed"},
    {406, "NotAcceptable"},
    {407, "ProxyAuthenticationRequired"},
    {408, "RequestTimeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "LengthRequired"},
    {412, "PreconditionFailed"},
    {413, "RequestEntityTooLarge"},
    {414, "RequestUriTooLong"},
    {415, "UnsupportedMediaType"},
    {416, "RequestedRangeNotSatisfiable"},
    {417, "ExpectationFailed"},
    {421, "MisdirectedRequest"},
    {422, "UnprocessableEntity"},
    {423, "Locked"},
    {424, "FailedDependency"},
    {426, "UpgradeRequired"},
    {428, "PreconditionRequired"},
    {429, "TooManyRequests"},
    {431, "RequestHeaderFieldsTooLarge"},
    {451, "UnavailableForLegalReasons"},
    {500, "InternalServerError"},
    {501, "NotImplemented"},
    {502, "BadGateway"},
    {503, "ServiceUnavailable"},
    {504, "GatewayTimeout"},
    {505, "HttpVersionNotSupported"},
    {506, "VariantAlsoNegotiates"},
    {507, "InsufficientStorage"},
    {508, "LoopDetected"},
    {510, "NotExtended"},
    {511, "NetworkAuthenticationRequired"},
};

bool SameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString HttpStatusName(int status) {
    for (const StatusName& entry : kStatusNames) {
        if (entry.Code == status)
            return QString::fromLatin1(entry.Name);
    }
    return QString::number(status);
}

std::optional<QByteArray> HttpResponse::Header(const QByteArray& name) const {
    for (const auto& [key, value] : Headers) {
        if (SameName(key, name))
            return value;
    }
    return std::nullopt;
}

QString HttpResponse::Text() const {
    const QByteArray contentType = Header("Content-Type").value_or(QByteArray());
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        // The size must exceed 8, the length of "charset=", so a parameter with nothing after the
        // equals sign is passed over. For text/html; charset="utf-8" the second part matches and
        // gives utf-8 once the quotes are removed.
        if (part.size() > 8 && SameName(part.left(8), "charset=")) {
            QByteArray charset = part.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
            QStringDecoder decoder(charset.constData());
            if (decoder.isValid())
                return decoder.decode(Body);
            // The first charset parameter decides: when its name is unknown to the decoder, the
            // search ends and the body is read as UTF-8.
            break;
        }
    }
    return QString::fromUtf8(Body);
}

HttpClient::HttpClient(std::chrono::milliseconds timeout) : m_timeout(timeout) {
    // Every request sets its own redirect policy; this is the default for anything else made on the manager.
    m_manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

void HttpClient::AddDefaultHeader(const QByteArray& name, const QByteArray& value) {
    m_headers.append({name, value});
}

void HttpClient::RemoveDefaultHeader(const QByteArray& name) {
    // Removes all headers of that name, because adding may have stored several.
    m_headers.removeIf([&](const auto& header) { return SameName(header.first, name); });
}

std::optional<QByteArray> HttpClient::DefaultHeader(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers) {
        if (SameName(key, name))
            return value;
    }
    return std::nullopt;
}

// The request is taken by value so that it lives in the coroutine while the call waits; a
// reference could dangle by then. The client must outlive the wait too, since its timeout is read
// again for the error text.
QCoro::Task<HttpResponse> HttpClient::SendAsync(HttpRequest request) {
    QNetworkRequest netRequest(request.Url);
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Answers are read as sent; a compressed answer is still decoded by Qt when it asks for one itself.
    for (const auto& [name, value] : m_headers)
        netRequest.setRawHeader(name, value);
    // setRawHeader replaces a header of the same name, so the request's own headers have to be set
    // after the defaults to win over them.
    for (const auto& [name, value] : request.Headers)
        netRequest.setRawHeader(name, value);

    if (m_observer)
        m_observer(request);
    // A body that is present but empty still goes through the overload with a body; only an absent
    // one takes the other.
    QNetworkReply* raw = request.Body
                             ? m_manager.sendCustomRequest(netRequest, request.Method, *request.Body)
                             : m_manager.sendCustomRequest(netRequest, request.Method);
    // The reply is released on every path, also when the coroutine is destroyed while it waits.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });

    // Tells an abort by the deadline from other failures, since both end in the same finished
    // signal.
    auto timedOut = std::make_shared<bool>(false);
    QTimer deadline;
    deadline.setSingleShot(true);
    QPointer<QNetworkReply> guard(raw);
    // The flag is set before the abort because abort emits finished, which may resume the waiting
    // coroutine at once.
    QObject::connect(&deadline, &QTimer::timeout, raw, [guard, timedOut] {
        *timedOut = true;
        if (guard)
            guard->abort();
    });
    deadline.start(m_timeout);

    // A reply that has already finished will not emit the signal again, so waiting for it here
    // would never end.
    if (!raw->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);
    deadline.stop();

    HttpResponse response;
    response.TimedOut = *timedOut;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status decides, not the reply's error, because Qt also reports an error for answers such
    // as 404. When the deadline has passed, a status that did arrive is ignored, so a body cut
    // short is not handed out as an answer.
    if (status.isValid() && !*timedOut) {
        response.Status = status.toInt();
        response.Body = raw->readAll();
        for (const auto& pair : raw->rawHeaderPairs())
            response.Headers.append(pair);
    } else if (*timedOut) {
        // The count keeps fractions: a timeout of 1500 ms is reported as 1.5 seconds.
        response.Error = QStringLiteral("The request timed out after %1 seconds.")
                             .arg(std::chrono::duration<double>(m_timeout).count());
    } else {
        response.Error = raw->errorString();
    }
    co_return response;
}

} // namespace vantorel
