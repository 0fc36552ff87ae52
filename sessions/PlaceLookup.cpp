/*
 * Resolves a place name with one HTTP search: FindAsync builds the URL, awaits the shared client,
 * parses the JSON array and turns the first entry's text coordinates into numbers. A request
 * without an answer and a failed status both become exceptions, so one handler gathers the reason
 * for the log. An empty list or coordinates that don't parse give "not found" without a log line.
 */
#include "sessions/PlaceLookup.h"

#include "sessions/HttpClient.h"
#include "sessions/ServiceRecords.h"
#include "state/SyncLog.h"

#include <QUrl>

#include <memory>
#include <string>

namespace vantorel {

namespace {

// The one client of the look-ups, made on first use and kept for the life of the process.
HttpClient& Client() {
    // A local static is initialised once even if threads race for it, and the client is never
    // deleted.
    static HttpClient* client = [] {
        auto* made = new HttpClient(PlaceLookup::Timeout);
        made->AddDefaultHeader("User-Agent", "VantorelApp/0.1 (+https://vantorel.app)");
        return made;
    }();
    return *client;
}

// Invariant floating-point text: optional sign, digits, point, exponent; blanks around allowed.
std::optional<double> ParseCoordinate(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QString PlaceLookup::SearchHost = QStringLiteral("https://nominatim.openstreetmap.org");

QCoro::Task<PlaceLookupResult> PlaceLookup::FindAsync(QString query) {
    if (query.trimmed().isEmpty())
        co_return PlaceLookupResult{};

    QString failure;
    try {
        QString host = SearchHost;
        // Trailing slashes go, since the path appended below starts with its own.
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        HttpRequest request;
        // Percent-encoding keeps a "&" or "#" in the typed name from ending the q parameter early.
        request.Url = QUrl(host + QStringLiteral("/search?format=jsonv2&limit=1&featureType=settlement&q=") +
                               QString::fromLatin1(QUrl::toPercentEncoding(query.trimmed())),
                           QUrl::StrictMode);
        const HttpResponse response = co_await Client().SendAsync(std::move(request));
        // An absent status means no HTTP answer came; this check must precede the message below,
        // which dereferences Status.
        if (!response.Status)
            throw std::runtime_error(response.Error.toStdString());
        if (!response.IsSuccess())
            throw std::runtime_error("the search service returned " + std::to_string(*response.Status) + " " +
                                     HttpStatusName(*response.Status).toStdString());
        const std::string body = response.Text().toStdString();
        const std::optional<QList<NominatimPlace>> places = SyncJsonContext::Read<QList<NominatimPlace>>(body);
        if (!places || places->isEmpty())
            co_return PlaceLookupResult{};
        const NominatimPlace& first = places->first();
        const std::optional<double> latitude = ParseCoordinate(first.Lat);
        const std::optional<double> longitude = ParseCoordinate(first.Lon);
        if (!latitude || !longitude)
            co_return PlaceLookupResult{};
        co_return PlaceLookupResult{true, *latitude, *longitude, first.DisplayName};
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    SyncLog::Write(QStringLiteral("place lookup for '") + query + QStringLiteral("' failed: ") + failure);
    co_return PlaceLookupResult{};
}

} // namespace vantorel
