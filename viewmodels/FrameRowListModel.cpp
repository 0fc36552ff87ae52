/*
 * Shows shared frame rows to the views as a flat list and passes on changes within a row. m_rows
 * holds the order and shares ownership, while m_index maps a row's address to its position; Reset,
 * Append and Remove change both between the model's begin and end calls. A row's propertyChanged
 * signal goes to OnRowChanged, which finds the position in m_index and the affected roles in
 * RolesOf, then emits dataChanged for just those. Rows are watched while they are in the list.
 */
#include "viewmodels/FrameRowListModel.h"

#include "sessions/FrameRow.h"
#include "viewmodels/UiFailures.h"

#include <QQmlEngine>

namespace vantorel {
namespace {

// A missing value becomes an invalid variant, so a view can tell "not measured" from a real 0.
QVariant Optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}
QVariant Optional(const std::optional<int>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

FrameRowListModel::FrameRowListModel(QObject* parent) : QAbstractListModel(parent) {}

void FrameRowListModel::Reset(std::vector<std::shared_ptr<FrameRow>> rows) {
    const int before = Count();
    beginResetModel();
    // All old rows are unwatched before the new ones are watched; a row in both lists would
    // otherwise be connected twice.
    for (const auto& row : m_rows)
        Unwatch(row);
    m_rows = std::move(rows);
    for (const auto& row : m_rows)
        Watch(row);
    Reindex();
    endResetModel();
    if (Count() != before)
        emit countChanged();
}

void FrameRowListModel::Append(std::vector<std::shared_ptr<FrameRow>> rows) {
    if (rows.empty())
        return;
    const int first = Count();
    // The last row is inclusive: adding 2 rows to 3 announces rows 3 to 4. An empty batch has
    // returned already, as it would give a last row before the first.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    for (auto& row : rows) {
        Watch(row);
        // Count() is the new row's position only until push_back, and the address must be read
        // before the pointer is moved away.
        m_index[row.get()] = Count();
        m_rows.push_back(std::move(row));
    }
    endInsertRows();
    emit countChanged();
}

// The pointer serves only as a key, so null or an unknown row returns false. It must not be used
// after the erase, which may release the last reference.
bool FrameRowListModel::Remove(const FrameRow* row) {
    const auto found = m_index.find(row);
    if (found == m_index.end())
        return false;
    const int at = found->second;
    beginRemoveRows(QModelIndex(), at, at);
    Unwatch(m_rows[at]);
    m_rows.erase(m_rows.begin() + at);
    // Rows behind the gap moved up by one, so their stored positions are stale until this runs.
    Reindex();
    endRemoveRows();
    emit countChanged();
    return true;
}

int FrameRowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant FrameRowListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FrameRow& row = *m_rows[static_cast<std::size_t>(index.row())];
    QVariant value;
    // A getter that throws leaves the value invalid, so the view gets an empty cell rather than an
    // exception passing through Qt.
    UiFailures::Guard([&] {
        switch (role) {
        case RowRole: {
            auto* object = const_cast<FrameRow*>(&row);
            // The shared pointers own the row. Without this mark the QML engine could claim the
            // object and delete it during garbage collection.
            QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
            value = QVariant::fromValue(static_cast<QObject*>(object));
            break;
        }
        case Qt::DisplayRole:
        case NameRole: value = row.Name(); break;
        case FolderRole: value = row.Folder(); break;
        case TargetNameRole: value = row.TargetName(); break;
        case FilterRole: value = row.Filter(); break;
        case CameraRole: value = row.Camera(); break;
        case ExposureTextRole: value = row.ExposureText(); break;
        case TakenRole: value = row.Taken(); break;
        case StatusRole: value = row.Status(); break;
        case StatusBrushRole: value = row.StatusBrush(); break;
        case NinaMarkRole: value = row.NinaMark(); break;
        case StarsRole: value = Optional(row.Stars()); break;
        case HfrRole: value = Optional(row.EffectiveHfr()); break;
        case FwhmRole: value = Optional(row.EffectiveFwhm()); break;
        case GuidingRmsRole: value = Optional(row.GuidingRms()); break;
        case IsSyncedRole: value = row.IsSynced(); break;
        case IsLeftOutRole: value = row.IsLeftOut(); break;
        default: break;
        }
    });
    return value;
}

QHash<int, QByteArray> FrameRowListModel::roleNames() const {
    return {
        {RowRole, "row"},
        {NameRole, "name"},
        {FolderRole, "folder"},
        {TargetNameRole, "targetName"},
        {FilterRole, "filter"},
        {CameraRole, "camera"},
        {ExposureTextRole, "exposureText"},
        {TakenRole, "taken"},
        {StatusRole, "status"},
        {StatusBrushRole, "statusBrush"},
        {NinaMarkRole, "ninaMark"},
        {StarsRole, "stars"},
        {HfrRole, "effectiveHfr"},
        {FwhmRole, "effectiveFwhm"},
        {GuidingRmsRole, "guidingRms"},
        {IsSyncedRole, "isSynced"},
        {IsLeftOutRole, "isLeftOut"},
    };
}

// Translates a row's property name to the roles computed from it; several names can lead to one
// role, as Nina and HasNinaData do. A name not listed gives an empty list and no view update, so a
// new role that can change needs its entry here.
QList<int> FrameRowListModel::RolesOf(const QString& name) {
    static const QHash<QString, QList<int>> roles = {
        {QStringLiteral("TargetName"), {TargetNameRole}},
        {QStringLiteral("Status"), {StatusRole}},
        {QStringLiteral("StatusBrush"), {StatusBrushRole}},
        {QStringLiteral("SyncNote"), {IsSyncedRole}},
        {QStringLiteral("IsSynced"), {IsSyncedRole}},
        {QStringLiteral("ForceInclude"), {IsLeftOutRole}},
        {QStringLiteral("IsLeftOut"), {IsLeftOutRole}},
        {QStringLiteral("NinaMark"), {NinaMarkRole}},
        {QStringLiteral("Nina"), {NinaMarkRole}},
        {QStringLiteral("HasNinaData"), {NinaMarkRole}},
        {QStringLiteral("Stars"), {StarsRole}},
        {QStringLiteral("EffectiveHfr"), {HfrRole}},
        {QStringLiteral("EffectiveFwhm"), {FwhmRole}},
        {QStringLiteral("GuidingRms"), {GuidingRmsRole}},
    };
    return roles.value(name);
}

void FrameRowListModel::Watch(const std::shared_ptr<FrameRow>& row) {
    // The handler holds a plain pointer: a shared one stored in the row's own connection would
    // keep the row alive until disconnected.
    const FrameRow* key = row.get();
    connect(row.get(), &FrameRow::propertyChanged, this,
            [this, key](const QString& name) { UiFailures::Guard([&] { OnRowChanged(key, name); }); });
}

void FrameRowListModel::Unwatch(const std::shared_ptr<FrameRow>& row) {
    disconnect(row.get(), nullptr, this, nullptr);
}

// Rebuilds the whole map, so the cost of each removal grows with the list.
void FrameRowListModel::Reindex() {
    m_index.clear();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_index[m_rows[i].get()] = static_cast<int>(i);
}

void FrameRowListModel::OnRowChanged(const FrameRow* row, const QString& name) {
    const auto found = m_index.find(row);
    if (found == m_index.end())
        return;
    const QList<int> roles = RolesOf(name);
    if (roles.isEmpty())
        return;
    const QModelIndex at = index(found->second);
    emit dataChanged(at, at, roles);
}

} // namespace vantorel
