#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace vantorel {

// The name of an HTTP status as the program's messages write it: the status's reason phrase as one PascalCase
// word (NotFound, TooManyRequests, UpgradeRequired), or the number again for a code without a name.
QString HttpStatusName(int status);

// One request to send: method, address, optional body and the headers of this request alone.
struct HttpRequest {
    QByteArray Method = "GET";
    QUrl Url;
    std::optional<QByteArray> Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
};

// What came back. Status is absent when no answer arrived (a transport failure, the deadline, an abort); then
// Error says why. A status outside 2xx is an answer, not a failure: Body holds what the server sent.
struct HttpResponse {
    std::optional<int> Status;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    QString Error;         // the transport failure's message; empty when an answer arrived
    bool TimedOut = false; // the total deadline passed before the answer was complete

    bool IsSuccess() const { return Status && *Status >= 200 && *Status <= 299; }
    // The first header of that name, compared ignoring letter case.
    std::optional<QByteArray> Header(const QByteArray& name) const;
    // The body as text in the charset of its Content-Type, else UTF-8.
    QString Text() const;
};

// The HTTP client that a group of requests shares: one QNetworkAccessManager, default headers sent with every
// request and one total deadline per request. Lives on the thread that made it; requests start and finish there.
//
// Every request refuses redirects to another origin (Qt 6.4 would otherwise follow them and send the
// Authorization header along), and the deadline covers the whole exchange: Qt's own transfer time-out only
// measures inactivity, so a server trickling bytes would never time out under it.
class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::chrono::milliseconds Timeout() const noexcept { return m_timeout; }
    void SetTimeout(std::chrono::milliseconds timeout) noexcept { m_timeout = timeout; }

    // Default headers, in the order they were added. Adding does not replace a header of the same name.
    void AddDefaultHeader(const QByteArray& name, const QByteArray& value);
    void RemoveDefaultHeader(const QByteArray& name);
    std::optional<QByteArray> DefaultHeader(const QByteArray& name) const;
    const QList<QPair<QByteArray, QByteArray>>& DefaultHeaders() const noexcept { return m_headers; }

    // Sends one request and reads the whole answer. Never throws for a failed exchange.
    QCoro::Task<HttpResponse> SendAsync(HttpRequest request);

    QNetworkAccessManager& Manager() noexcept { return m_manager; }

    // Called with each request as it is sent (tests see the order of starts, which the server may not).
    void SetRequestObserver(std::function<void(const HttpRequest&)> observer) { m_observer = std::move(observer); }

private:
    QNetworkAccessManager m_manager;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    std::chrono::milliseconds m_timeout;
    std::function<void(const HttpRequest&)> m_observer;
};

} // namespace vantorel
