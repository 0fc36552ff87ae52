/*
 * Builds the display texts of equipment and projects and looks up progress counts, with fallbacks
 * for absent values.
 */
#include "sessions/ServiceRecords.h"

namespace vantorel {

namespace {

bool HasText(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

} // namespace

QString Equipment::DisplayName() const {
    if (HasText(Name))
        return *Name;
    QString text;
    if (HasText(Telescope))
        text = *Telescope;
    if (HasText(Camera)) {
        // The separator needs a telescope before it, so a camera alone shows without a leading
        // dot.
        if (!text.isEmpty())
            text += QStringLiteral(" \u00B7 ");
        text += *Camera;
    }
    return text;
}

QString Project::ToString() const {
    return Collaboration ? Name + QStringLiteral(" (shared)") : Name;
}

const Project& Project::NewProject() {
    static const Project placeholder = [] {
        // Id keeps its default 0, which IsNew tests for and ProjectMatcher::Find skips.
        Project project;
        project.Name = QStringLiteral("+ New project");
        return project;
    }();
    return placeholder;
}

std::int64_t StagingProgressResponse::Count(const QString& key) const {
    if (!Counts)
        return 0;
    return Counts->value(key, 0);
}

} // namespace vantorel
