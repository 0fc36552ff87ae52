#include "service/VantorelClient.h"

#include "service/VantorelAuth.h"
#include "state/SyncLog.h"

namespace vantorel {

namespace {

QString TrimEndSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

VantorelClient::VantorelClient(HttpClient& http, VantorelAuth& auth) : m_http(http), m_auth(auth) {}

QString VantorelClient::BaseUrl() const {
    return TrimEndSlashes(m_auth.BaseUrl);
}

QString VantorelClient::EscapeDataString(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString VantorelClient::FirstLine(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('<')))
        return {};
    const qsizetype feed = trimmed.indexOf(QLatin1Char('\n'));
    const QString line = (feed < 0 ? trimmed : trimmed.left(feed)).trimmed();
    if (line.size() > 200)
        return line.left(200) + QChar(0x2026);
    return line;
}

QString VantorelClient::StatusMessage(int status, const QString& body) {
    const QString first = FirstLine(body);
    return QStringLiteral("The server returned ") + QString::number(status) + QLatin1Char(' ') +
           HttpStatusName(status) + (first.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + first);
}

QCoro::Task<ServiceResult<std::optional<QString>>> VantorelClient::SendAsync(QByteArray method, QString pathAndQuery,
                                                                             std::optional<QByteArray> jsonBody) {
    const std::optional<QString> token = m_auth.ApiToken();
    if (!token || token->isEmpty())
        co_return ServiceResult<std::optional<QString>>{std::nullopt, NotSignedIn};

    co_await ThrottleAsync();

    const QString address = BaseUrl() + pathAndQuery;
    HttpRequest request;
    request.Method = method;
    request.Url = QUrl(address, QUrl::StrictMode);
    request.Headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + token->toUtf8())));
    if (jsonBody) {
        request.Body = *jsonBody;
        request.Headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    }
    const HttpResponse response = co_await m_http.SendAsync(std::move(request));

    if (!response.Status) {
        if (response.TimedOut)
            co_return ServiceResult<std::optional<QString>>{std::nullopt, Cancelled};
        co_return ServiceResult<std::optional<QString>>{
            std::nullopt, QStringLiteral("Could not reach ") + BaseUrl() + QStringLiteral(": ") + response.Error};
    }
    const QString body = response.Text();
    if (response.IsSuccess())
        co_return ServiceResult<std::optional<QString>>{body, {}};

    const int status = *response.Status;
    SyncLog::Write(QString::fromLatin1(method) + QLatin1Char(' ') + address + QStringLiteral(" -> ") +
                   QString::number(status) + QLatin1Char(' ') + HttpStatusName(status) + QStringLiteral(": ") +
                   SyncLog::Redact(body));
    co_return ServiceResult<std::optional<QString>>{std::nullopt, StatusMessage(status, body)};
}

} // namespace vantorel
