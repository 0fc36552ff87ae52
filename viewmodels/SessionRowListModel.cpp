/*
 * Presents the session rows to Qt views as a flat, read-only list. Reset swaps in a whole new
 * vector between the model reset signals, and data then answers one role at a time by calling the
 * matching SessionRow getter. Values are computed on each request, not cached here.
 */
#include "viewmodels/SessionRowListModel.h"

#include "viewmodels/SessionRow.h"
#include "viewmodels/UiFailures.h"

namespace vantorel {
namespace {

QVariant Optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

SessionRowListModel::SessionRowListModel(QObject* parent) : QAbstractListModel(parent) {}

// The count is taken before the swap and compared after the reset has ended, so countChanged
// listeners already see the new rows. Replacing 4 rows by 4 others resets the model but does not
// emit it.
void SessionRowListModel::Reset(std::vector<std::shared_ptr<SessionRow>> rows) {
    const int before = Count();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (Count() != before)
        emit countChanged();
}

int SessionRowListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : Count();
}

QVariant SessionRowListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SessionRow& row = *m_rows[static_cast<std::size_t>(index.row())];
    QVariant value;
    // Qt calls this method, so an exception from a getter is reported by the guard. The value is
    // then still unassigned and an invalid variant is returned.
    UiFailures::Guard([&] {
        switch (role) {
        // The copied row shares its frame objects with the original through shared pointers.
        case RowRole: value = QVariant::fromValue(row); break;
        case Qt::DisplayRole:
        case TargetRole: value = row.Target(); break;
        case NightTextRole: value = row.NightText(); break;
        case FilterRole: value = row.Filter(); break;
        case FrameCountRole: value = row.FrameCount(); break;
        case ExposureTextRole: value = row.ExposureText(); break;
        case IntegrationSecondsRole: value = row.IntegrationSeconds(); break;
        case IntegrationTextRole: value = row.IntegrationText(); break;
        case NinaTextRole: value = row.NinaText(); break;
        case MedianGuidingRole: value = Optional(row.MedianGuiding()); break;
        case MedianFwhmRole: value = Optional(row.MedianFwhm()); break;
        case MedianHfrRole: value = Optional(row.MedianHfr()); break;
        case CameraRole: value = row.Camera(); break;
        case FolderRole: value = row.Folder(); break;
        case StatusRole: value = row.Status(); break;
        default: break;
        }
    });
    return value;
}

// These names are what QML delegates use. A new role needs its enumerator, a case in data and an
// entry here.
QHash<int, QByteArray> SessionRowListModel::roleNames() const {
    return {
        {RowRole, "row"},
        {NightTextRole, "nightText"},
        {TargetRole, "target"},
        {FilterRole, "filter"},
        {FrameCountRole, "frameCount"},
        {ExposureTextRole, "exposureText"},
        {IntegrationSecondsRole, "integrationSeconds"},
        {IntegrationTextRole, "integrationText"},
        {NinaTextRole, "ninaText"},
        {MedianGuidingRole, "medianGuiding"},
        {MedianFwhmRole, "medianFwhm"},
        {MedianHfrRole, "medianHfr"},
        {CameraRole, "camera"},
        {FolderRole, "folder"},
        {StatusRole, "status"},
    };
}

} // namespace vantorel
