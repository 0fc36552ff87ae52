/*
 * Keeps the ordered, shared rows of the grid and tells the views about each change. Every mutation
 * of the vector sits between Qt's matching begin and end calls, and countChanged follows once the
 * model is consistent again. Lookups hand out plain pointers; ownership stays with the shared
 * pointers in the vector.
 */
#include "viewmodels/BatchGroupListModel.h"

#include <algorithm>

namespace vantorel {

void BatchGroupListModel::Reset(std::vector<BatchGroupRowPtr> rows) {
    // Compared before the swap, because afterwards `rows` holds the old list and the two sizes
    // have traded places.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows.swap(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
    // `rows` now holds the old rows; they are released here, each deleted later unless a run still holds it.
}

void BatchGroupListModel::RemoveAt(int index) {
    if (index < 0 || index >= Count())
        return;
    beginRemoveRows({}, index, index);
    BatchGroupRowPtr removed = std::move(m_rows[static_cast<std::size_t>(index)]);
    m_rows.erase(m_rows.begin() + index);
    endRemoveRows();
    emit countChanged();
    // `removed` is released here, after the views let go of it.
}

void BatchGroupListModel::Insert(int index, BatchGroupRowPtr row) {
    // A negative index inserts at the front: with 3 rows, -1 becomes 0 and 9 becomes 3.
    const int at = std::clamp(index, 0, Count());
    beginInsertRows({}, at, at);
    m_rows.insert(m_rows.begin() + at, std::move(row));
    endInsertRows();
    emit countChanged();
}

int BatchGroupListModel::indexOf(QObject* row) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == row)
            return static_cast<int>(i);
    return -1;
}

QObject* BatchGroupListModel::rowAt(int index) const {
    return index >= 0 && index < Count() ? m_rows[static_cast<std::size_t>(index)].get() : nullptr;
}

int BatchGroupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant BatchGroupListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes of another model or beyond the current rows, which keeps the unchecked
    // vector access below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    BatchGroupRow* row = m_rows[static_cast<std::size_t>(index.row())].get();
    switch (role) {
    case RowRole:
        return QVariant::fromValue<QObject*>(row);
    case Qt::DisplayRole:
        return row->TargetLabel();
    default:
        return {};
    }
}

QHash<int, QByteArray> BatchGroupListModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {RowRole, "row"}};
}

} // namespace vantorel
