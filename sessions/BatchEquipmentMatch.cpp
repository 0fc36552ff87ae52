/*
 * Rates equipment records and locations against the facts read from frames, keeping no state
 * between calls. ScoreEquipment judges one record, RankEquipment orders the scored records, and
 * BestEquipmentMatch decides from the top two whether there is a clear pick. A measured fact
 * missing on either side changes nothing, while a measured mismatch marks a conflict that no
 * number of points removes. Names can raise a score but not lower it. For locations, MatchLocation
 * walks the list by LocationRank, where coordinates reported by the frames replace the comparison
 * of names entirely.
 */
#include "sessions/BatchEquipmentMatch.h"

#include "common/CultureFormat.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace {

// At 1000 mm this accepts roughly 980 to 1020 mm.
constexpr double FocalTolerance = 0.02;       // relative to the equipment's focal length
constexpr double PixelTolerance = 0.01;       // relative to the equipment's pixel size
constexpr double SensorWidthTolerance = 0.02; // relative to the equipment's sensor width
// Focal length alone (4) stays below this. Focal length with sensor width (4 + 2) reaches it, and
// so do two equal names (3 + 3) without any measured fact.
constexpr std::int32_t StrongScore = 6;
constexpr double EarthDiameterKm = 12742; // twice the mean radius
constexpr double RadiansPerDegree = 0.017453292519943295;

// The haversine of an angle. It keeps its precision for points close together, where a formula
// based on the cosine of the distance would lose digits.
double SquaredSineOfHalf(double radians) {
    const double s = std::sin(radians / 2);
    return s * s;
}

} // namespace

QString MatchQualityName(MatchQuality quality) {
    switch (quality) {
    case MatchQuality::Conflict:
        return QStringLiteral("Conflict");
    case MatchQuality::Possible:
        return QStringLiteral("Possible");
    case MatchQuality::Strong:
        return QStringLiteral("Strong");
    case MatchQuality::None:
        break;
    }
    return QStringLiteral("None");
}

// Points and the conflict flag are kept apart, because a conflicting record can still score above
// 0: focal length +4, pixel size -6 and two equal names +6 give 4, yet the quality is Conflict.
EquipmentMatchResult BatchEquipmentMatch::ScoreEquipment(const GearSignature& signature, const Equipment& equipment) {
    EquipmentMatchResult result;
    result.Equipment = equipment;
    bool conflict = false;

    // A value of 0 means not known; the test also keeps the division below from dividing by zero.
    // Against a 1000 mm record, frames at 1015 mm are 1.5 % off and gain 4, frames at 1030 mm are
    // 3 % off and lose 8.
    if (signature.FocalLength > 0 && equipment.FocalLength > 0) {
        if (std::abs(signature.FocalLength - equipment.FocalLength) / equipment.FocalLength <= FocalTolerance) {
            result.Score += 4;
            result.Reasons.append(FormatFixed(equipment.FocalLength, 0) + QStringLiteral(" mm"));
        } else {
            result.Score -= 8;
            conflict = true;
            result.Reasons.append(FormatFixed(equipment.FocalLength, 0) + QStringLiteral(" mm, frames say ") +
                                  FormatFixed(signature.FocalLength, 0) + QStringLiteral(" mm"));
        }
    }

    // One fitting pitch is enough. The conflict text quotes only the signature's PixelSize and
    // binning, not every pitch that was tried.
    const QList<double> pitches = signature.PixelPitches();
    if (!pitches.isEmpty() && equipment.PixelSize > 0) {
        if (GearSignature::MatchesAny(pitches, equipment.PixelSize, PixelTolerance)) {
            result.Score += 3;
            result.Reasons.append(FormatFixed(equipment.PixelSize, 2) + QStringLiteral(" \u00B5m pixels") +
                                  signature.DescribeBinning());
        } else {
            result.Score -= 6;
            conflict = true;
            result.Reasons.append(FormatFixed(equipment.PixelSize, 2) + QStringLiteral(" \u00B5m pixels, frames say ") +
                                  FormatFixed(signature.PixelSize, 2) + QStringLiteral(" \u00B5m") +
                                  signature.DescribeBinning());
        }
    }

    // The conflict text shows the first width only; front() relies on the isEmpty test here.
    const QList<double> widths = signature.SensorWidths();
    if (equipment.SensorWidth > 0 && !widths.isEmpty()) {
        if (GearSignature::MatchesAny(widths, equipment.SensorWidth, SensorWidthTolerance)) {
            result.Score += 2;
            result.Reasons.append(FormatFixed(equipment.SensorWidth, 1) + QStringLiteral(" mm sensor"));
        } else {
            result.Score -= 4;
            conflict = true;
            result.Reasons.append(FormatFixed(equipment.SensorWidth, 1) + QStringLiteral(" mm sensor, frames say ") +
                                  FormatFixed(widths.front(), 1) + QStringLiteral(" mm"));
        }
    }

    // A differing name costs nothing and gives no reason text, since the same device is often
    // written in several ways.
    const QString telescope = equipment.Telescope.value_or(QString());
    if (const int points = NameScore(signature.Telescope, telescope); points > 0) {
        result.Score += points;
        result.Reasons.append(telescope);
    }
    const QString camera = equipment.Camera.value_or(QString());
    if (const int points = NameScore(signature.Camera, camera); points > 0) {
        result.Score += points;
        result.Reasons.append(camera);
    }

    // Conflict is tested first, so it hides both a high score and one at or below 0.
    if (conflict)
        result.Quality = MatchQuality::Conflict;
    else if (result.Score >= StrongScore)
        result.Quality = MatchQuality::Strong;
    else if (result.Score <= 0)
        result.Quality = MatchQuality::None;
    else
        result.Quality = MatchQuality::Possible;
    return result;
}

QList<EquipmentMatchResult> BatchEquipmentMatch::RankEquipment(const GearSignature& signature,
                                                               const QList<Equipment>& equipments) {
    QList<EquipmentMatchResult> ranked;
    ranked.reserve(equipments.size());
    for (const Equipment& equipment : equipments)
        ranked.append(ScoreEquipment(signature, equipment));
    // Stability matters for ties: equal scores keep the service order, which decides the record
    // BestEquipmentMatch sees first.
    if (signature.Known())
        std::stable_sort(ranked.begin(), ranked.end(), [](const EquipmentMatchResult& a, const EquipmentMatchResult& b) {
            return a.Score > b.Score;
        });
    return ranked;
}

// Works on the two highest scores. Two different rigs at 7 each give the first one as Possible; if
// they are interchangeable, the first is returned with its own quality, here Strong when it has no
// conflict.
BestEquipment BatchEquipmentMatch::BestEquipmentMatch(const GearSignature& signature,
                                                      const QList<Equipment>& equipments) {
    if (!signature.Known() || equipments.isEmpty())
        return {};
    const QList<EquipmentMatchResult> ranked = RankEquipment(signature, equipments);
    const EquipmentMatchResult& top = ranked.front();
    if (top.Score <= 0)
        return {};
    // A tie with a different rig leaves the choice to the user, even when the top record has a conflict.
    if (ranked.size() > 1 && ranked[1].Score >= top.Score && !Interchangeable(top.Equipment, ranked[1].Equipment))
        return {top.Equipment, MatchQuality::Possible};
    // The search ends here: a lower-scored record is not tried in place of a conflicting top one.
    if (top.Quality == MatchQuality::Conflict)
        return {};
    return {top.Equipment, top.Quality};
}

// The numbers are compared exactly, without the scoring tolerances, so 1000 mm and 1005 mm are
// different rigs here although both can fit the same frames. A name missing on both sides counts
// as equal; sensor width is not compared.
bool BatchEquipmentMatch::Interchangeable(const Equipment& a, const Equipment& b) {
    return GearSignature::NormalizeName(a.Telescope.value_or(QString())) ==
               GearSignature::NormalizeName(b.Telescope.value_or(QString())) &&
           GearSignature::NormalizeName(a.Camera.value_or(QString())) ==
               GearSignature::NormalizeName(b.Camera.value_or(QString())) &&
           a.FocalLength == b.FocalLength && a.PixelSize == b.PixelSize;
}

int BatchEquipmentMatch::NameScore(const QString& frameName, const QString& equipmentName) {
    if (GearSignature::IsGenericDeviceName(frameName) || GearSignature::IsGenericDeviceName(equipmentName))
        return 0;
    const QString a = GearSignature::NormalizeName(frameName);
    const QString b = GearSignature::NormalizeName(equipmentName);
    // Needed before the containment test, because every string contains the empty one and would
    // earn 2 points.
    if (a.isEmpty() || b.isEmpty())
        return 0;
    if (a == b)
        return 3;
    if (a.contains(b) || b.contains(a))
        return 2;
    return 0;
}

// One degree of latitude gives 12742 * asin(sin(0.5°)), about 111.2 km. Longitudes either side of
// the date line need no special case: 179 and -179 differ by 358°, whose half has the same squared
// sine as 1°.
double BatchEquipmentMatch::EarthDistanceKm(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * RadiansPerDegree;
    const double phi2 = lat2 * RadiansPerDegree;
    const double h = SquaredSineOfHalf(phi2 - phi1) +
                     std::cos(phi1) * std::cos(phi2) * SquaredSineOfHalf((lon2 - lon1) * RadiansPerDegree);
    return EarthDiameterKm * std::asin(std::sqrt(h));
}

// Only the exact pair 0, 0 stands for missing coordinates; a site on the equator at longitude 30
// is reported.
bool BatchEquipmentMatch::LocationReported(double latitude, double longitude) {
    return latitude != 0 || longitude != 0;
}

// A side without coordinates is never within the radius, however large. A NaN passes the first
// tests but fails the distance comparison.
bool BatchEquipmentMatch::WithinLocationRadius(double lat1, double lon1, double lat2, double lon2, double radiusKm) {
    return LocationReported(lat1, lon1) && LocationReported(lat2, lon2) &&
           EarthDistanceKm(lat1, lon1, lat2, lon2) <= radiusKm;
}

// Checking one side for emptiness is enough, as the other must equal it.
bool BatchEquipmentMatch::LocationNamesExact(const QString& a, const QString& b) {
    const QString na = GearSignature::NormalizeName(a);
    return !na.isEmpty() && na == GearSignature::NormalizeName(b);
}

// Equal names are excluded, so this and LocationNamesExact are never both true.
bool BatchEquipmentMatch::LocationNamesContained(const QString& a, const QString& b) {
    const QString na = GearSignature::NormalizeName(a);
    const QString nb = GearSignature::NormalizeName(b);
    return !na.isEmpty() && !nb.isEmpty() && na != nb && (na.contains(nb) || nb.contains(na));
}

// Once the frames have coordinates the name is not consulted: a location with the right name
// outside the radius still ranks 3.
int BatchEquipmentMatch::LocationRank(const Location& location, const QString& siteName, double latitude,
                                      double longitude, double radiusKm) {
    if (LocationReported(latitude, longitude))
        return WithinLocationRadius(latitude, longitude, location.Latitude, location.Longitude, radiusKm) ? 0 : 3;
    if (LocationNamesExact(location.Name, siteName))
        return 0;
    if (LocationNamesContained(location.Name, siteName))
        return 1;
    return 3;
}

// Starting at 3 keeps unmatched locations out, and the strict comparison keeps the earlier of two
// equals: ranks 3, 1, 1 pick the second entry. Rank 0 can't be beaten, so it stops the loop. The
// pointer refers into the caller's list, and the result is a copy.
std::optional<Location> BatchEquipmentMatch::MatchLocation(const QList<Location>& locations, const QString& siteName,
                                                           double latitude, double longitude, double radiusKm) {
    const Location* best = nullptr;
    int bestRank = 3;
    for (const Location& location : locations) {
        const int rank = LocationRank(location, siteName, latitude, longitude, radiusKm);
        if (rank < bestRank) {
            best = &location;
            bestRank = rank;
            if (rank == 0)
                break;
        }
    }
    return best ? std::optional<Location>(*best) : std::nullopt;
}

} // namespace vantorel
