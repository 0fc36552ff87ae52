#pragma once

#include "sessions/GearSignature.h"
#include "sessions/ServiceRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vantorel {

// How well a service equipment record fits the frames' rig.
enum class MatchQuality : std::uint8_t {
    None = 0,     // score 0 or below
    Conflict = 1, // some fact contradicts the frames
    Possible = 2, // a positive score below 6, or a top score shared with a record that is not interchangeable
    Strong = 3,   // a score of 6 or more without conflict
};

// The bare name of a quality ("Strong").
QString MatchQualityName(MatchQuality quality);

// One scored equipment record, with the facts that matched or conflicted in the order they were tested.
struct EquipmentMatchResult {
    vantorel::Equipment Equipment;
    QStringList Reasons;
    std::int32_t Score = 0;
    MatchQuality Quality = MatchQuality::None;
};

// The equipment picked for a rig, if any, and the verdict on it.
struct BestEquipment {
    std::optional<vantorel::Equipment> Equipment;
    MatchQuality Quality = MatchQuality::None;
};

// Scoring of the user's equipment and locations against the facts read from the frames. Pure functions.
class BatchEquipmentMatch {
public:
    // Points for focal length (+4 within 2 %, else -8), pixel size (+3 within 1 % of some pitch, else -6),
    // sensor width (+2 within 2 %, else -4) and the telescope and camera names (NameScore); reason texts use the
    // user's number format.
    static EquipmentMatchResult ScoreEquipment(const GearSignature& signature, const Equipment& equipment);
    // Every record scored, in service order; for a known rig sorted by score, highest first, stably.
    static QList<EquipmentMatchResult> RankEquipment(const GearSignature& signature, const QList<Equipment>& equipments);
    static BestEquipment BestEquipmentMatch(const GearSignature& signature, const QList<Equipment>& equipments);
    // Equal normalised telescope and camera names and exactly equal focal lengths and pixel sizes.
    static bool Interchangeable(const Equipment& a, const Equipment& b);
    // 0 for a placeholder or empty name, 3 for equal normalised names, 2 when one contains the other, else 0.
    static int NameScore(const QString& frameName, const QString& equipmentName);

    // Haversine great-circle distance in km between two points given in degrees.
    static double EarthDistanceKm(double lat1, double lon1, double lat2, double lon2);
    // Latitude or longitude is not 0 (a NaN counts as reported).
    static bool LocationReported(double latitude, double longitude);
    static bool WithinLocationRadius(double lat1, double lon1, double lat2, double lon2, double radiusKm);
    static bool LocationNamesExact(const QString& a, const QString& b);
    static bool LocationNamesContained(const QString& a, const QString& b);
    // 0 for a close (or, without coordinates, equally named) location, 1 for a contained name, else 3.
    static int LocationRank(const Location& location, const QString& siteName, double latitude, double longitude,
                            double radiusKm);
    // The first location of the lowest rank below 3, in service order.
    static std::optional<Location> MatchLocation(const QList<Location>& locations, const QString& siteName,
                                                 double latitude, double longitude, double radiusKm);
};

} // namespace vantorel
