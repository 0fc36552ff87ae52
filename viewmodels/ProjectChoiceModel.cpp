/*
 * Builds the sorted project choices and serves them as a flat Qt list model. Refresh is the one
 * place that replaces m_items; Clear passes it an empty list, so both send the same reset and
 * notices. The lookups and the model's overrides read that list, so a row number means the same
 * entry in each until the next Refresh.
 */
#include "viewmodels/ProjectChoiceModel.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace vantorel {

void ProjectChoiceModel::Refresh(const QList<Project>& projects) {
    QList<Project> items;
    if (!projects.isEmpty()) {
        QList<Project> sorted = projects;
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const Project& a, const Project& b) { return collator.compare(a.Name, b.Name) < 0; });
        items.reserve(sorted.size() + 1);
        items.append(Project::NewProject());
        items.append(sorted);
    }
    // Compared before the move, announced after the reset, so listeners read the new list.
    // Replacing three projects with three others keeps four rows and sends only namesChanged.
    const bool countChanges = items.size() != m_items.size();
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
    if (countChanges)
        emit countChanged();
    emit namesChanged();
}

QStringList ProjectChoiceModel::Names() const {
    QStringList names;
    names.reserve(m_items.size());
    for (const Project& project : m_items)
        names.append(project.ToString());
    return names;
}

void ProjectChoiceModel::Clear() {
    Refresh({});
}

int ProjectChoiceModel::IndexOfId(std::int64_t id) const {
    // The placeholder at row 0 is searched too, and the first match wins.
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].Id == id)
            return static_cast<int>(i);
    return -1;
}

int ProjectChoiceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant ProjectChoiceModel::data(const QModelIndex& index, int role) const {
    // Rejects foreign, nested and out-of-range indexes, which keeps the access below within the
    // list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Project& project = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return project.ToString();
    case IdRole:
        return QVariant::fromValue<qint64>(project.Id);
    case NameRole:
        return project.Name;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProjectChoiceModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {IdRole, "projectId"}, {NameRole, "name"}};
}

} // namespace vantorel
