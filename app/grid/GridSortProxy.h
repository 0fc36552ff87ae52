#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// Sorts a grid by the sort key of one column. Missing values (none, null or NaN) sort together, first when
// ascending; numbers compare as numbers, texts through the user's collation, booleans false first; equal keys
// keep their order. Sorting happens when asked, after a reset and after each batch of new rows, never when a
// row changes, so that a changing row does not jump away from under the pointer.
class GridSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int sortedColumn READ SortedColumn NOTIFY sortChanged)
    Q_PROPERTY(bool descending READ Descending NOTIFY sortChanged)

public:
    explicit GridSortProxy(QObject* parent = nullptr);

    int SortedColumn() const { return m_column; }
    bool Descending() const { return m_descending; }

    // Sorts by `column` ascending, or turns the order over when it is already the sorted column.
    Q_INVOKABLE void toggleSort(int column);
    // Sorts again by the current column (nothing when unsorted).
    Q_INVOKABLE void resort();
    // The source row of a proxy row, and the reverse (-1 when out of range).
    Q_INVOKABLE int sourceRow(int proxyRow) const;
    Q_INVOKABLE int proxyRow(int sourceRow) const;

    // The order used between two sort keys: negative, zero or positive.
    int CompareKeys(const QVariant& left, const QVariant& right) const;

    void setSourceModel(QAbstractItemModel* model) override;

signals:
    void sortChanged();

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void ApplySort();

    int m_column = -1;
    bool m_descending = false;
    QCollator m_collator;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace vantorel
