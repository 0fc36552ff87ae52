/*
 * Turns the service's HTTP answers into typed values paired with an error text for the user. The
 * list, create and progress operations funnel through SendAsync, which checks the token, waits at
 * the pacing gate, sends and sorts the answer into body text or message. GetList and Create then
 * parse that body and differ in how they treat an answer without content. The token and address
 * come from the shared VantorelAuth, so a sign-in there takes effect on the next request without
 * any call here.
 */
#include "service/VantorelClient.h"

#include "service/VantorelAuth.h"
#include "state/SyncLog.h"

#include <qcoro/qcorotimer.h>

#include <string_view>

namespace vantorel {

namespace {

QString TrimEndSlashes(QString text) {
    // A loop rather than a single chop, so "host//" becomes "host"; text that is empty or only
    // slashes ends as empty.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

template <typename T>
std::optional<T> ReadBody(const QString& body) {
    // The UTF-8 copy needs a name because the string_view passed to Read only points into it.
    const std::string utf8 = body.toStdString();
    return SyncJsonContext::Read<T>(std::string_view(utf8));
}

// m_sleep starts as a real timer wait, while m_gate keeps its own default until SetSleep replaces
// both.
VantorelClient::VantorelClient(HttpClient& http, VantorelAuth& auth)
    : m_http(http), m_auth(auth),
      m_sleep([](std::chrono::milliseconds wait) -> QCoro::Task<> { co_await QCoro::sleepFor(wait); }) {}

void VantorelClient::SetSleep(PacingGate::Sleep sleep) {
    // The gate takes its copy first; moving into m_sleep before this would hand the gate a
    // moved-from function.
    m_gate.SetSleep(sleep);
    m_sleep = std::move(sleep);
}

QString VantorelClient::BaseUrl() const {
    // The paths used here begin with "/", so a slash left on the address would double up in the
    // joined URL.
    return TrimEndSlashes(m_auth.BaseUrl);
}

QString VantorelClient::EscapeDataString(const QString& text) {
    // The encoded bytes are pure ASCII, so reading them as Latin-1 loses nothing: "a b&c" gives
    // "a%20b%26c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString VantorelClient::FirstLine(const QString& text) {
    const QString trimmed = text.trimmed();
    // A leading "<" is taken as markup, which would be useless in a status line.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('<')))
        return {};
    const qsizetype feed = trimmed.indexOf(QLatin1Char('\n'));
    // The second trim removes the "\r" that a CRLF line end leaves before the feed.
    const QString line = (feed < 0 ? trimmed : trimmed.left(feed)).trimmed();
    // Exactly 200 characters pass unchanged; 201 become the first 200 plus the ellipsis, so the
    // result can be 201 long.
    if (line.size() > 200)
        return line.left(200) + QChar(0x2026);
    return line;
}

QString VantorelClient::StatusMessage(int status, const QString& body) {
    const QString first = FirstLine(body);
    // With status 404 and the body "no batch\nid 7" the text ends in ": no batch"; an empty or
    // HTML body leaves just the full stop.
    return QStringLiteral("The server returned ") + QString::number(status) + QLatin1Char(' ') +
           HttpStatusName(status) + (first.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + first);
}

QCoro::Task<ServiceResult<std::optional<QString>>> VantorelClient::SendAsync(QByteArray method, QString pathAndQuery,
                                                                             std::optional<QByteArray> jsonBody) {
    const std::optional<QString> token = m_auth.ApiToken();
    // Checked ahead of the gate, so a signed-out call returns at once without waiting for a turn.
    if (!token || token->isEmpty())
        co_return ServiceResult<std::optional<QString>>{std::nullopt, NotSignedIn};

    co_await ThrottleAsync();

    const QString address = BaseUrl() + pathAndQuery;
    HttpRequest request;
    request.Method = method;
    // Strict parsing does not repair bad characters, so callers must escape values before putting
    // them in pathAndQuery.
    request.Url = QUrl(address, QUrl::StrictMode);
    request.Headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + token->toUtf8())));
    if (jsonBody) {
        request.Body = *jsonBody;
        request.Headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    }
    const HttpResponse response = co_await m_http.SendAsync(std::move(request));

    // No status means no HTTP answer arrived at all. A timeout is reported with the Cancelled
    // text, other failures with the address and the transport's error.
    if (!response.Status) {
        if (response.TimedOut)
            co_return ServiceResult<std::optional<QString>>{std::nullopt, Cancelled};
        co_return ServiceResult<std::optional<QString>>{
            std::nullopt, QStringLiteral("Could not reach ") + BaseUrl() + QStringLiteral(": ") + response.Error};
    }
    const QString body = response.Text();
    // Success with an empty body still yields a set optional, so callers test whether Value is
    // present, not whether it has text.
    if (response.IsSuccess())
        co_return ServiceResult<std::optional<QString>>{body, {}};

    const int status = *response.Status;
    // The log receives the whole redacted body, since the message returned below keeps only its
    // first line.
    SyncLog::Write(QString::fromLatin1(method) + QLatin1Char(' ') + address + QStringLiteral(" -> ") +
                   QString::number(status) + QLatin1Char(' ') + HttpStatusName(status) + QStringLiteral(": ") +
                   SyncLog::Redact(body));
    co_return ServiceResult<std::optional<QString>>{std::nullopt, StatusMessage(status, body)};
}

namespace {

// A list answer: its list, or an empty list when the answer or the list is absent. Its success flag is not
// consulted: a list that came is shown.
template <typename Answer, typename Item>
QCoro::Task<ServiceResult<QList<Item>>> GetList(VantorelClient& client, QString path, QList<Item> Answer::*list,
                                                QString what) {
    // The client is held by reference across this suspension and must outlive the task; path and
    // what are by-value parameters, so the coroutine owns them.
    const ServiceResult<std::optional<QString>> sent = co_await client.SendAsync("GET", path);
    if (!sent.Value)
        co_return ServiceResult<QList<Item>>{{}, sent.Error};
    try {
        const std::optional<Answer> answer = ReadBody<Answer>(*sent.Value);
        // An absent answer gives an empty list and no error, so Ok() is true, just as for an
        // account with no entries.
        co_return ServiceResult<QList<Item>>{answer ? (*answer).*list : QList<Item>(), {}};
    } catch (const std::exception& e) {
        co_return ServiceResult<QList<Item>>{{}, QStringLiteral("Could not read the ") + what + QStringLiteral(": ") +
                                                     QString::fromUtf8(e.what())};
    }
}

// A create answer: the record when the service says it succeeded and sent it, else its message.
template <typename Answer, typename Item>
QCoro::Task<ServiceResult<std::optional<Item>>> Create(VantorelClient& client, QString path, QByteArray body,
                                                       std::optional<Item> Answer::*record, QString what) {
    const ServiceResult<std::optional<QString>> sent = co_await client.SendAsync("POST", path, body);
    if (!sent.Value)
        co_return ServiceResult<std::optional<Item>>{std::nullopt, sent.Error};
    // Declared outside the try because the success check and the message below still need it.
    std::optional<Answer> answer;
    try {
        answer = ReadBody<Answer>(*sent.Value);
    } catch (const std::exception& e) {
        co_return ServiceResult<std::optional<Item>>{std::nullopt, QStringLiteral("Could not read the created ") +
                                                                       what + QStringLiteral(": ") +
                                                                       QString::fromUtf8(e.what())};
    }
    // All three conditions must hold: an answer with Success set but no record counts as a
    // failure, reading "Could not create the location: no details" when Message is absent too.
    if (answer && answer->Success && (*answer).*record)
        co_return ServiceResult<std::optional<Item>>{(*answer).*record, {}};
    const QString message = answer && answer->Message ? *answer->Message : QStringLiteral("no details");
    co_return ServiceResult<std::optional<Item>>{std::nullopt, QStringLiteral("Could not create the ") + what +
                                                                   QStringLiteral(": ") + message};
}

} // namespace

QCoro::Task<ServiceResult<QList<Location>>> VantorelClient::GetLocationsAsync() {
    // The member pointer picks both the answer type to parse and the item type to return. This
    // function is no coroutine itself; it passes on GetList's task.
    return GetList(*this, QStringLiteral("/api/v1/list/locations"), &LocationListResponse::Locations,
                   QStringLiteral("location list"));
}

QCoro::Task<ServiceResult<QList<Equipment>>> VantorelClient::GetEquipmentsAsync() {
    return GetList(*this, QStringLiteral("/api/v1/list/equipments"), &EquipmentListResponse::Equipments,
                   QStringLiteral("equipment list"));
}

QCoro::Task<ServiceResult<QList<Project>>> VantorelClient::GetProjectsAsync() {
    return GetList(*this, QStringLiteral("/api/v1/list/projects"), &ProjectListResponse::Projects,
                   QStringLiteral("project list"));
}

QCoro::Task<ServiceResult<std::optional<Location>>> VantorelClient::CreateLocationAsync(CreateLocationRequest request) {
    // The request is serialised before Create is called, so the task carries finished bytes and
    // does not refer to the parameter, which is gone once this returns.
    return Create(*this, QStringLiteral("/api/v1/list/locations"),
                  QByteArray::fromStdString(SyncJsonContext::Write(request)), &CreateLocationResponse::Location,
                  QStringLiteral("location"));
}

QCoro::Task<ServiceResult<std::optional<Equipment>>> VantorelClient::CreateEquipmentAsync(
    CreateEquipmentRequest request) {
    return Create(*this, QStringLiteral("/api/v1/list/equipments"),
                  QByteArray::fromStdString(SyncJsonContext::Write(request)), &CreateEquipmentResponse::Equipment,
                  QStringLiteral("equipment"));
}

QCoro::Task<ServiceResult<std::optional<StagingProgressResponse>>> VantorelClient::GetStagingProgressAsync(
    QString batchId) {
    // Escaping keeps characters such as "&" or "#" in the batch id from ending the query value
    // early.
    const QString path = QStringLiteral("/api/v1/nina/staging/progress?batchId=") + EscapeDataString(batchId);
    const ServiceResult<std::optional<QString>> sent = co_await SendAsync("GET", path);
    if (!sent.Value)
        co_return ServiceResult<std::optional<StagingProgressResponse>>{std::nullopt, sent.Error};
    try {
        // Unlike Create, an absent answer is no error here: Value is empty while Ok() is true, so
        // callers must check Value before using it.
        co_return ServiceResult<std::optional<StagingProgressResponse>>{ReadBody<StagingProgressResponse>(*sent.Value),
                                                                        {}};
    } catch (const std::exception& e) {
        co_return ServiceResult<std::optional<StagingProgressResponse>>{
            std::nullopt, QStringLiteral("Could not read staging progress: ") + QString::fromUtf8(e.what())};
    }
}

} // namespace vantorel
