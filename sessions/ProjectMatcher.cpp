/*
 * Picks a project for a target in up to three passes over the list, from the strictest test to the
 * loosest. A later pass runs only when the earlier ones found nothing, so an exact name far down
 * the list beats a key match at its top. The two name passes return the first hit in list order,
 * while the position pass looks at every candidate and keeps the nearest.
 */
#include "sessions/ProjectMatcher.h"

#include "common/QtText.h"
#include "sessions/TargetCleanser.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace {

constexpr double RadiansPerDegree = 0.017453292519943295;

double SquaredSineOfHalf(double radians) {
    const double s = std::sin(radians / 2);
    return s * s;
}

} // namespace

QString ProjectMatchHowName(ProjectMatcher::How how) {
    switch (how) {
    case ProjectMatcher::How::NameKey:
        return QStringLiteral("NameKey");
    case ProjectMatcher::How::SkyPosition:
        return QStringLiteral("SkyPosition");
    // Leaves the switch so that a value outside the enum also gets a text.
    case ProjectMatcher::How::ExactName:
        break;
    }
    return QStringLiteral("ExactName");
}

QString ProjectMatcher::Match::ToString() const {
    // Formatted in the default locale, so the decimal sign may vary.
    const QString separation =
        SeparationDeg ? QLocale().toString(*SeparationDeg, 'g', QLocale::FloatingPointShortest) : QString();
    return QStringLiteral("Match { Project = ") + Project.ToString() + QStringLiteral(", How = ") +
           ProjectMatchHowName(How) + QStringLiteral(", SeparationDeg = ") + separation + QStringLiteral(" }");
}

// Separations compare exactly, without tolerance; two absent ones are equal.
bool operator==(const ProjectMatcher::Match& a, const ProjectMatcher::Match& b) {
    return a.Project.Id == b.Project.Id && a.Project.Name == b.Project.Name && a.How == b.How &&
           a.SeparationDeg == b.SeparationDeg;
}

QString ProjectMatcher::Key(const QString& name) {
    const QString canonical = TargetCleanser::Canonical(name);
    QString key;
    key.reserve(canonical.size());
    for (const QChar c : canonical)
        if (c.isLetter() || c.isDigit())
            key.append(QChar(LowerInvariant(c.unicode())));
    return key;
}

double ProjectMatcher::Separation(double ra1, double dec1, double ra2, double dec2) {
    const double d1 = dec1 * RadiansPerDegree;
    const double d2 = dec2 * RadiansPerDegree;
    // Right ascension needs no wrap at 360: for 359 and 1 the difference is -358, and the squared
    // sine of -179 degrees equals that of 1 degree, as for positions 2 degrees apart.
    const double h =
        SquaredSineOfHalf(d2 - d1) + std::cos(d1) * std::cos(d2) * SquaredSineOfHalf((ra2 - ra1) * RadiansPerDegree);
    // Rounding can lift the root just above 1 for nearly opposite points, where asin would return
    // NaN.
    return 2 * std::asin(std::min(1.0, std::sqrt(h))) / RadiansPerDegree;
}

std::optional<ProjectMatcher::Match> ProjectMatcher::Find(const QString& target,
                                                          const std::optional<SkyPosition>& position,
                                                          const QList<Project>& projects) {
    for (const Project& project : projects)
        if (project.Id != 0 && project.Name == target)
            return Match{project, How::ExactName, std::nullopt};

    // An empty key is skipped, as it would equal the key of any project name without letters or
    // digits.
    if (const QString key = Key(target); !key.isEmpty())
        for (const Project& project : projects)
            if (project.Id != 0 && (Key(project.Name) == key || (project.TargetName && !project.TargetName->isEmpty() &&
                                                                 Key(*project.TargetName) == key)))
                return Match{project, How::NameKey, std::nullopt};

    if (!position)
        return std::nullopt;
    const Project* nearest = nullptr;
    double nearestSeparation = 0;
    for (const Project& project : projects) {
        if (project.Id == 0 || !project.PanelIds.isEmpty() || !project.Ra || !project.Dec)
            continue;
        const double separation = Separation(position->Ra, position->Dec, *project.Ra, *project.Dec);
        // The limit itself still matches, and on a tie the earlier project stays: of 0.4, 0.2 and
        // 0.2 the second wins.
        if (separation <= MaxSeparationDeg && (!nearest || separation < nearestSeparation)) {
            nearest = &project;
            nearestSeparation = separation;
        }
    }
    if (!nearest)
        return std::nullopt;
    return Match{*nearest, How::SkyPosition, nearestSeparation};
}

} // namespace vantorel
