#pragma once

#include "sessions/ServiceRecords.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// The project picker's choices, shared by every row of the Upload tab: empty while the account has no projects,
// otherwise the "+ New project" placeholder followed by the account's projects ordered by name for people (the
// current culture, ignoring case; projects of equal names keep the account's order). The display role is the
// project's text form, "Name (shared)" for a collaboration.
class ProjectChoiceModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The project choices belong to the upload view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
    Q_PROPERTY(QStringList names READ Names NOTIFY namesChanged)
public:
    enum Roles { IdRole = Qt::UserRole + 1, NameRole };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the choices with the placeholder and the given projects in name order, or with nothing when the
    // list is empty. One model reset.
    void Refresh(const QList<Project>& projects);
    void Clear();

    const QList<Project>& Items() const noexcept { return m_items; }
    int Count() const noexcept { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const noexcept { return m_items.isEmpty(); }
    // The index of the entry with the id (-1 when there is none).
    int IndexOfId(std::int64_t id) const;
    // The choices' text forms, in order (what the pickers list).
    QStringList Names() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void namesChanged();

private:
    QList<Project> m_items;
};

} // namespace vantorel
