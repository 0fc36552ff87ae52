#pragma once

#include "viewmodels/BatchGroupRow.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vantorel {

// The Upload tab's rows as a list model whose "row" role is the BatchGroupRow itself (the grid's column adapter
// reads the cells from it). Rows are shared: an upload run and its polls may keep a row after the model let go.
class BatchGroupListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The session rows belong to the upload view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
public:
    enum Roles { RowRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    const std::vector<BatchGroupRowPtr>& Rows() const noexcept { return m_rows; }
    int Count() const noexcept { return static_cast<int>(m_rows.size()); }
    bool IsEmpty() const noexcept { return m_rows.empty(); }
    // Replaces every row in one model reset.
    void Reset(std::vector<BatchGroupRowPtr> rows);
    // Removes the row at `index` (one removal notice); the row lives on while another holder keeps it.
    void RemoveAt(int index);
    // Inserts `row` before `index`, or at the end when `index` lies past it (one insertion notice).
    void Insert(int index, BatchGroupRowPtr row);
    // The index of the row (-1 when it is not shown).
    Q_INVOKABLE int indexOf(QObject* row) const;
    Q_INVOKABLE QObject* rowAt(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<BatchGroupRowPtr> m_rows;
};

} // namespace vantorel
