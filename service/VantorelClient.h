#pragma once

#include "service/NinaUploadRequest.h"
#include "service/PacingGate.h"
#include "sessions/HttpClient.h"
#include "sessions/ServiceRecords.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <vector>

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

    // The account's lists, whole (no paging). A failure gives an empty list and the message.
    QCoro::Task<ServiceResult<QList<Location>>> GetLocationsAsync();
    QCoro::Task<ServiceResult<QList<Equipment>>> GetEquipmentsAsync();
    QCoro::Task<ServiceResult<QList<Project>>> GetProjectsAsync();
    // Creates a record; the service's record, or none and the message.
    QCoro::Task<ServiceResult<std::optional<Location>>> CreateLocationAsync(CreateLocationRequest request);
    QCoro::Task<ServiceResult<std::optional<Equipment>>> CreateEquipmentAsync(CreateEquipmentRequest request);
    // The filing progress of an uploaded batch.
    QCoro::Task<ServiceResult<std::optional<StagingProgressResponse>>> GetStagingProgressAsync(QString batchId);
    // Sends one session's lines as one gzip NDJSON request, resending rate-limited answers (defined with the
    // upload, in its own file).
    QCoro::Task<ServiceResult<std::optional<BulkUploadResponse>>> UploadBulkAsync(std::vector<NinaUploadRequest> lines,
                                                                                  std::int64_t locationId,
                                                                                  std::int64_t equipmentId);

    // One exchange: (answer body text, none) for 2xx; otherwise (none, message), and a failed answer is written to
    // the sign-in log with its body redacted.
    QCoro::Task<ServiceResult<std::optional<QString>>> SendAsync(QByteArray method, QString pathAndQuery,
                                                                 std::optional<QByteArray> jsonBody = std::nullopt);

    // The pacing gate every request passes, the upload's attempts included.
    QCoro::Task<> ThrottleAsync() { return m_gate.PassAsync(); }
    PacingGate& Gate() noexcept { return m_gate; }

    // The clock of the pacing gate and the sleep of every wait of this client (the gate's and the upload's
    // between attempts); tests inject both so that nothing waits for real.
    void SetClock(PacingGate::Clock clock) { m_gate.SetClock(std::move(clock)); }
    void SetSleep(PacingGate::Sleep sleep);
    QCoro::Task<> SleepAsync(std::chrono::milliseconds duration) { return m_sleep(duration); }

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
    PacingGate::Sleep m_sleep;
};

} // namespace vantorel
