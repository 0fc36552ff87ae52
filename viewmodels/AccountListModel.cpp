/*
 * Serves the list model's generic side for the typed record lists: Qt's row, data and role queries
 * arrive here and are answered through the virtuals Count, textAt and RecordAt, which the typed
 * model supplies.
 */
#include "viewmodels/AccountListModel.h"

namespace vantorel {

int AccountListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant AccountListModel::data(const QModelIndex& index, int role) const {
    // RecordAt indexes its vector unchecked, so this test must come before it.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return textAt(index.row());
    case RecordRole:
        return RecordAt(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> AccountListModel::roleNames() const {
    return {{Qt::DisplayRole, "display"}, {RecordRole, "record"}};
}

} // namespace vantorel
