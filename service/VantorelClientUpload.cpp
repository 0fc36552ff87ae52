// The bulk upload of VantorelClient: one gzip NDJSON body per session, sent again after rate-limited answers.

#include "service/VantorelClient.h"

#include "service/UploadBody.h"
#include "service/VantorelAuth.h"
#include "sessions/SyncJsonContext.h"

#include <QDateTime>
#include <QUrl>

#include <algorithm>

namespace vantorel {

namespace {

using UploadResult = ServiceResult<std::optional<BulkUploadResponse>>;

// At most this many requests go out for one upload; the last rate-limited answer ends it.
constexpr int kMaxAttempts = 6;
// However long the service asks for, the upload waits no longer than this between attempts.
constexpr std::chrono::milliseconds kMaxRetryWait = std::chrono::seconds(60);

// Catches a limit that is reported only in the body's wording, under a status other than 429. The
// upload loop overrules a hit when the answer shows staged lines.
bool MentionsRateLimit(const QString& body) {
    return body.contains(QStringLiteral("rate limit"), Qt::CaseInsensitive) ||
           body.contains(QStringLiteral("too many requests"), Qt::CaseInsensitive);
}

// A body that does not parse gives nullopt instead of an exception, so a plain error page still
// ends as a message built from the status.
std::optional<BulkUploadResponse> TryReadAnswer(const QByteArray& body) {
    try {
        return SyncJsonContext::Read<BulkUploadResponse>(std::string_view(body.constData(), body.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// A success whose body can't be read returns an empty value with an empty error, so callers must
// judge failure by the error text and not by the missing value.
QCoro::Task<ServiceResult<std::optional<BulkUploadResponse>>>
VantorelClient::UploadBulkAsync(std::vector<NinaUploadRequest> lines, std::int64_t locationId,
                                std::int64_t equipmentId) {
    // Read once: later attempts send this same token, even if the sign-in changes during a wait.
    const std::optional<QString> token = m_auth.ApiToken();
    if (!token || token->isEmpty())
        co_return UploadResult{std::nullopt, NotSignedIn};
    if (lines.empty())
        co_return UploadResult{std::nullopt, QStringLiteral("Nothing selected to upload.")};

    const QString address = BaseUrl() + QStringLiteral("/api/v1/nina/upload/bulk?location=") +
                            QString::number(locationId) + QStringLiteral("&equipment=") + QString::number(equipmentId);
    // Compressed once: every attempt resends exactly these bytes.
    const QByteArray body = BuildUploadBody(lines);
    // The body now holds all that is sent, so the records need not stay alive through waits that
    // can add up to minutes.
    lines.clear();

    for (int attempt = 0;; ++attempt) {
        co_await ThrottleAsync();

        // Built anew for each attempt because SendAsync takes the request by move. Assigning the
        // QByteArray shares the compressed bytes instead of copying them.
        HttpRequest request;
        request.Method = "POST";
        request.Url = QUrl(address, QUrl::StrictMode);
        request.Body = body;
        request.Headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + token->toUtf8())));
        request.Headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-ndjson")));
        request.Headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        const HttpResponse response = co_await m_http.SendAsync(std::move(request));

        // Without a status nothing shows whether the service took the batch, so this ends the
        // upload instead of sending it again.
        if (!response.Status) {
            if (response.TimedOut)
                co_return UploadResult{std::nullopt, Cancelled};
            co_return UploadResult{std::nullopt, QStringLiteral("Upload failed: ") + response.Error};
        }

        const int status = *response.Status;
        const QString text = response.Text();
        const std::optional<BulkUploadResponse> answer = status == 426 ? std::nullopt : TryReadAnswer(response.Body);
        // A success whose record shows staged lines was accepted, whatever its wording says about rate limits:
        // sending the batch again would file every frame twice.
        const bool staged = response.IsSuccess() && answer && (answer->Success || answer->Staged > 0);
        // A 429 is retried whatever its body says. A 200 that mentions a rate limit is final with
        // 12 staged lines, but retried with none staged and Success false; a 503 with that wording
        // is retried too.
        const bool rateLimited = status == 429 || (MentionsRateLimit(text) && !staged);

        if (!rateLimited) {
            if (status == 426)
                co_return UploadResult{
                    std::nullopt, QStringLiteral("This build is older than the server's minimum - please update.")};
            // The record goes back as it is, even when its Success is false.
            if (response.IsSuccess())
                co_return UploadResult{answer, {}};
            QString error;
            if (answer && answer->Error)
                error = *answer->Error;
            else if (answer && answer->Message)
                error = *answer->Message;
            else
                error = QStringLiteral("The server returned ") + QString::number(status) + QLatin1Char(' ') +
                        HttpStatusName(status) + QLatin1Char('.');
            co_return UploadResult{answer, error};
        }

        // Tested before the wait, so the sixth refusal (attempt 5) returns at once.
        if (attempt == kMaxAttempts - 1)
            co_return UploadResult{std::nullopt,
                                   QStringLiteral("The server kept rate-limiting the upload - try again in a minute.")};
        // Doubles from 2 s: attempts 0 to 4 give 2, 4, 8, 16 and 32 s, 62 s in total. The fallback
        // alone never reaches the 60 s cap, which therefore matters for longer waits asked for by
        // the header.
        const auto fallback = std::chrono::milliseconds(std::chrono::seconds(2LL << attempt));
        const auto wait = std::min(ResolveRetryAfter(response.Header("Retry-After").value_or(QByteArray()), fallback,
                                                     QDateTime::currentDateTimeUtc()),
                                   kMaxRetryWait);
        co_await SleepAsync(wait);
    }
}

} // namespace vantorel
