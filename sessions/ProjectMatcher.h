#pragma once

#include "sessions/ServiceRecords.h"
#include "sessions/UploadPayloadBuilder.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vantorel {

// Finds the user's project for a session: by exact name, by the canonical key of the name, or by sky position.
class ProjectMatcher {
public:
    enum class How : std::uint8_t {
        ExactName = 0,   // the project's name equals the target
        NameKey = 1,     // the keys of the project's name or target name equal the target's
        SkyPosition = 2, // the project's centre lies within 0.5 degrees of the session's position
    };

    struct Match {
        vantorel::Project Project;
        ProjectMatcher::How How = How::ExactName;
        std::optional<double> SeparationDeg; // only for a match by sky position

        // "Match { Project = M31, How = SkyPosition, SeparationDeg = 0.25 }", an absent separation left empty.
        QString ToString() const;
        // Projects compare by their id and name; the service gives each project one id.
        friend bool operator==(const Match& a, const Match& b);
    };

    // A project centre farther than this from the session's position is no match.
    static constexpr double MaxSeparationDeg = 0.5;

    // Placeholder projects (id 0) are never matched; mosaic projects (with panels) are never matched by position.
    static std::optional<Match> Find(const QString& target, const std::optional<SkyPosition>& position,
                                     const QList<Project>& projects);
    // The canonical name (TargetCleanser::Canonical) reduced to its letters and digits, lower-cased: "NGC 224",
    // "M 031" and "m31" all give "m31".
    static QString Key(const QString& name);
    // Haversine angular distance in degrees between two sky positions given in degrees.
    static double Separation(double ra1, double dec1, double ra2, double dec2);
};

// The bare name of a way of matching ("SkyPosition").
QString ProjectMatchHowName(ProjectMatcher::How how);

} // namespace vantorel
