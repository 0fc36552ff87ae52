#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace vantorel {

// What a place-name search found: the first settlement's coordinates and display name.
struct PlaceLookupResult {
    bool Found = false;
    double Latitude = 0;
    double Longitude = 0;
    std::optional<QString> DisplayName;
};

// Turns a place name typed by the user into coordinates through an OpenStreetMap Nominatim search service.
// Failures (no connection, a failed status, the 10 s deadline, an unreadable answer) are written to the sign-in log
// and come back as "not found".
class PlaceLookup {
public:
    // The search service's base address; a process-wide setting that tests point at the local stand-in.
    static QString SearchHost;
    static constexpr std::chrono::seconds Timeout{10};

    static QCoro::Task<PlaceLookupResult> FindAsync(QString query);
};

} // namespace vantorel
