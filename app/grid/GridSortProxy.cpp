/*
 * Keeps the rows of a source model ordered by one column's sort key, comparing keys by kind:
 * missing values, numbers, dates, then text. toggleSort picks the column and direction, ApplySort
 * makes the base class sort, and the base class calls back into lessThan, which reads both keys
 * and leaves the decision to CompareKeys. The sorted column and direction are kept here, so a
 * reset or a batch of new rows can be sorted again through resort. The connections made in
 * setSourceModel trigger that and keep the column number right when columns move.
 */
#include "app/grid/GridSortProxy.h"

#include "app/grid/GridTableModel.h"

#include <cmath>

namespace vantorel {
namespace {

// NaN has to count as missing because it is neither less than nor greater than any number, so it
// would tie with every key and leave the sort without a consistent order.
bool IsMissing(const QVariant& v)
{
    if (!v.isValid() || v.isNull()) {
        return true;
    }
    if (v.metaType().id() == QMetaType::Double || v.metaType().id() == QMetaType::Float) {
        return std::isnan(v.toDouble());
    }
    return false;
}

bool IsNumeric(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

GridSortProxy::GridSortProxy(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    // With dynamic sorting on, the base class would move a row as soon as its data changed.
    setDynamicSortFilter(false);
    setSortRole(GridTableModel::SortKeyRole);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode compares digit runs by value, so "item 2" comes before "item 10".
    m_collator.setNumericMode(true);
}

void GridSortProxy::setSourceModel(QAbstractItemModel* model)
{
    // Without this the previous model would go on triggering sorts after it was replaced.
    for (const auto& c : m_connections) {
        disconnect(c);
    }
    m_connections.clear();
    // The base class connects its own handlers here, before ours. Qt runs handlers in connection
    // order, so resort sees row mappings that are already up to date.
    QSortFilterProxyModel::setSourceModel(model);
    if (model) {
        // New rows arrive unsorted at the end while sorting is not dynamic: sort once per batch.
        m_connections = {
            connect(model, &QAbstractItemModel::modelReset, this, &GridSortProxy::resort),
            connect(model, &QAbstractItemModel::rowsInserted, this, &GridSortProxy::resort),
            connect(model, &QAbstractItemModel::columnsMoved, this,
                    [this](const QModelIndex&, int start, int, const QModelIndex&, int row) {
                        // The sorted column follows its header when columns are reordered.
                        if (m_column < 0) {
                            return;
                        }
                        // Qt names the position before which the column lands, counted before the
                        // move. Moving column 1 before position 4 gives to = 3; moving it to 0
                        // needs no correction.
                        const int to = row > start ? row - 1 : row;
                        if (m_column == start) {
                            m_column = to;
                        } else if (start < m_column && to >= m_column) {
                            // Columns between the two places shift by one. With column 2 sorted,
                            // moving column 0 to 3 makes it column 1, and moving column 4 to 0
                            // makes it column 3.
                            --m_column;
                        } else if (start > m_column && to <= m_column) {
                            ++m_column;
                        }
                        emit sortChanged();
                    }),
        };
    }
    resort();
}

int GridSortProxy::CompareKeys(const QVariant& left, const QVariant& right) const
{
    const bool lm = IsMissing(left);
    const bool rm = IsMissing(right);
    if (lm || rm) {
        // Two missing keys tie, which keeps their order. A single missing key is the smaller one,
        // so it comes last when descending.
        return lm == rm ? 0 : (lm ? -1 : 1);
    }
    if (IsNumeric(left) && IsNumeric(right)) {
        const double a = left.toDouble();
        const double b = right.toDouble();
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    if (left.metaType() == right.metaType() &&
        (left.metaType().id() == QMetaType::QDate || left.metaType().id() == QMetaType::QDateTime)) {
        const auto order = QVariant::compare(left, right);
        return order == QPartialOrdering::Less ? -1 : (order == QPartialOrdering::Greater ? 1 : 0);
    }
    if (IsNumeric(left) != IsNumeric(right)) {
        return IsNumeric(left) ? -1 : 1; // numbers before texts in a mixed column
    }
    // Reached by two texts, and by any other pair not handled above, such as a date against a
    // text; both are compared as text.
    return m_collator.compare(left.toString(), right.toString());
}

bool GridSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return CompareKeys(left.data(sortRole()), right.data(sortRole())) < 0;
}

void GridSortProxy::toggleSort(int column)
{
    // A source of another type fails the cast and skips this test, so any column is accepted for
    // it.
    if (auto* table = qobject_cast<GridTableModel*>(sourceModel()); table && !table->isSortable(column)) {
        return;
    }
    if (column == m_column) {
        m_descending = !m_descending;
    } else {
        m_column = column;
        m_descending = false;
    }
    ApplySort();
    emit sortChanged();
}

void GridSortProxy::resort()
{
    // A column the source lacks is skipped but remembered, so it is used again once a reset brings
    // enough columns.
    if (m_column >= 0 && sourceModel() && m_column < sourceModel()->columnCount()) {
        ApplySort();
    }
}

void GridSortProxy::ApplySort()
{
    // The locale is read at each sort, so a changed default locale takes effect at the next one.
    m_collator.setLocale(QLocale());
    // QSortFilterProxyModel sorts with std::stable_sort, so equal keys keep their order; reset the sort column
    // first so that asking for the same column sorts afresh instead of being skipped.
    sort(-1);
    sort(m_column, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int GridSortProxy::sourceRow(int proxyRow) const
{
    if (proxyRow < 0 || proxyRow >= rowCount()) {
        return -1;
    }
    return mapToSource(index(proxyRow, 0)).row();
}

int GridSortProxy::proxyRow(int sourceRow) const
{
    if (!sourceModel() || sourceRow < 0 || sourceRow >= sourceModel()->rowCount()) {
        return -1;
    }
    return mapFromSource(sourceModel()->index(sourceRow, 0)).row();
}

} // namespace vantorel
