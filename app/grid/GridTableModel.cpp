/*
 * Presents a list model as a table by reading one row object per source row and picking a member
 * of it for each declared column. SetSource relays the source's signals as this model's own, and
 * data goes through RowOf for the object and ColumnAt for the column. Shown positions are separate
 * from declared indexes: m_order translates between them, while m_columns and m_widths stay in
 * declared order. Changes of width or order end in BumpLayout, which tells views to lay out again.
 */
#include "app/grid/GridTableModel.h"

#include <QColor>

#include <algorithm>

namespace vantorel {

GridTableModel::GridTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void GridTableModel::SetSource(QAbstractItemModel* source)
{
    if (source == m_source) {
        return;
    }
    // The reset opens before m_source changes, because rowCount reads it and views must not see
    // the count change outside a reset.
    beginResetModel();
    for (const auto& c : m_connections) {
        disconnect(c);
    }
    m_connections.clear();
    m_source = source;
    m_rowRole = -1;
    if (m_source) {
        // The role is found by name, since its number is up to the source. Without such a role it
        // stays -1 and RowOf returns an empty value.
        m_rowRole = m_source->roleNames().key(QByteArrayLiteral("row"), -1);
        auto* s = m_source.data();
        m_connections = {
            connect(s, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
            connect(s, &QAbstractItemModel::modelReset, this,
                    [this] {
                        // A reset may bring new role numbers, so the role is looked up before
                        // endResetModel lets views read again.
                        m_rowRole = m_source->roleNames().key(QByteArrayLiteral("row"), -1);
                        endResetModel();
                    }),
            connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this,
                    [this](const QModelIndex& parent, int first, int last) {
                        // Child rows of the source are not part of this flat table. The matching
                        // end handler makes the same test, so that each begin has its end.
                        if (!parent.isValid()) {
                            beginInsertRows({}, first, last);
                        }
                    }),
            connect(s, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex& parent) {
                        if (!parent.isValid()) {
                            endInsertRows();
                        }
                    }),
            connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this](const QModelIndex& parent, int first, int last) {
                        if (!parent.isValid()) {
                            beginRemoveRows({}, first, last);
                        }
                    }),
            connect(s, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex& parent) {
                        if (!parent.isValid()) {
                            endRemoveRows();
                        }
                    }),
            connect(s, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { beginResetModel(); }),
            connect(s, &QAbstractItemModel::rowsMoved, this, [this] { endResetModel(); }),
            connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { emit layoutAboutToBeChanged(); }),
            connect(s, &QAbstractItemModel::layoutChanged, this, [this] { emit layoutChanged(); }),
            connect(s, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                        // One row object feeds every cell of its row, so the change is widened to
                        // all columns. Source rows 4 to 6 in a five-column table become cells (4,
                        // 0) to (6, 4), with no role list, which means any role may have changed.
                        if (columnCount() > 0 && rowCount() > 0) {
                            emit dataChanged(index(topLeft.row(), 0), index(bottomRight.row(), columnCount() - 1));
                        }
                    }),
        };
    }
    endResetModel();
    emit sourceChanged();
}

void GridTableModel::SetColumnSet(const QString& name)
{
    if (name == m_columnSet) {
        return;
    }
    m_columnSet = name;
    if (name == u"sessions") {
        SetColumns(SessionGridColumns());
    } else if (name == u"frames") {
        SetColumns(FrameGridColumns());
    } else if (name == u"batch") {
        SetColumns(BatchGridColumns());
    } else {
        // An unknown name leaves the table without columns, yet the name is stored and announced.
        SetColumns({});
    }
    emit columnSetChanged();
}

// Replacing the columns discards the user's widths and order: m_order restarts as 0, 1, 2 and so
// on, and each width comes from its declaration. All three lists must keep the same length, as
// ColumnAt and columnWidth index them without further checks.
void GridTableModel::SetColumns(QList<GridColumn> columns)
{
    beginResetModel();
    m_columns = std::move(columns);
    m_order.clear();
    m_widths.clear();
    for (int i = 0; i < m_columns.size(); ++i) {
        m_order.append(i);
        m_widths.append(m_columns[i].Width);
    }
    endResetModel();
    emit columnsChanged();
    BumpLayout();
}

void GridTableModel::SetFirstColumnFixed(bool value)
{
    if (value == m_firstColumnFixed) {
        return;
    }
    // Setting this moves nothing by itself; moveColumn consults it for later moves.
    m_firstColumnFixed = value;
    emit firstColumnFixedChanged();
}

void GridTableModel::BumpLayout()
{
    ++m_layoutRevision;
    emit layoutRevisionChanged();
}

double GridTableModel::columnWidth(int column) const
{
    if (column < 0 || column >= m_order.size()) {
        return 0;
    }
    // Widths are held per declared index, so a width follows its column. With m_order {2, 0, 1},
    // shown column 0 reads m_widths[2].
    return m_widths[m_order[column]];
}

void GridTableModel::setColumnWidth(int column, double width)
{
    if (column < 0 || column >= m_order.size()) {
        return;
    }
    // A width of 10 is stored as 24.
    const double clamped = std::max(MinimumWidth, width);
    double& stored = m_widths[m_order[column]];
    // Compared after clamping, so dragging on below the minimum does not cause a new layout each
    // time.
    if (stored == clamped) {
        return;
    }
    stored = clamped;
    BumpLayout();
}

QString GridTableModel::headerText(int column) const
{
    return column >= 0 && column < m_order.size() ? ColumnAt(column).Header : QString();
}

bool GridTableModel::isSortable(int column) const
{
    return column >= 0 && column < m_order.size() && ColumnAt(column).Sortable;
}

int GridTableModel::declaredColumn(int column) const
{
    return column >= 0 && column < m_order.size() ? m_order[column] : -1;
}

bool GridTableModel::moveColumn(int from, int to)
{
    const int n = int(m_order.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) {
        return false;
    }
    // Both ends are tested: moving another column to position 0 would displace the first one just
    // as moving it away would.
    if (m_firstColumnFixed && (from == 0 || to == 0)) {
        return false;
    }
    // Qt's move API names the position before which the column lands.
    const int destination = to > from ? to + 1 : to;
    // Moving 1 to 3 passes 4, because Qt counts positions before the column is taken out; moving 3
    // to 1 passes 1.
    if (!beginMoveColumns({}, from, from, {}, destination)) {
        return false;
    }
    // The order must change between begin and end. QList::move takes the final position, so here
    // `to` is used as it is: {0, 1, 2, 3} with 1 to 3 becomes {0, 2, 3, 1}.
    m_order.move(from, to);
    endMoveColumns();
    BumpLayout();
    return true;
}

// Does not check the row itself; rowObject and data do so before calling it.
QVariant GridTableModel::RowOf(int row) const
{
    if (!m_source || m_rowRole < 0) {
        return {};
    }
    return m_source->data(m_source->index(row, 0), m_rowRole);
}

QVariant GridTableModel::rowObject(int row) const
{
    return row >= 0 && row < rowCount() ? RowOf(row) : QVariant();
}

int GridTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, hence 0 for a valid parent. m_source is a QPointer, so a
    // destroyed source also counts as empty.
    return parent.isValid() || !m_source ? 0 : m_source->rowCount();
}

int GridTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const GridColumn& column = ColumnAt(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return FormatGridValue(ReadRowMember(RowOf(index.row()), column.Member), column.Format);
    case Qt::ToolTipRole:
        return column.ShowsToolTip
                   ? FormatGridValue(ReadRowMember(RowOf(index.row()), column.Member), column.Format)
                   : QVariant();
    case SortKeyRole:
        // The sort key is returned without display formatting, so GridSortProxy can compare
        // numbers as numbers. SortBy may name another member than the one displayed.
        return ReadRowMember(RowOf(index.row()), column.SortBy());
    case TextColourRole:
        return column.ColourMember.isEmpty() ? QVariant() : ReadRowMember(RowOf(index.row()), column.ColourMember);
    case RowObjectRole:
        return RowOf(index.row());
    case ShowsToolTipRole:
        return column.ShowsToolTip;
    default:
        return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_order.size()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return ColumnAt(section).Header;
    }
    return {};
}

QHash<int, QByteArray> GridTableModel::roleNames() const
{
    // This replaces the base class's role names, so QML delegates can use just these names.
    return {
        {Qt::DisplayRole, "display"},       {Qt::ToolTipRole, "toolTip"},     {SortKeyRole, "sortKey"},
        {TextColourRole, "textColour"},     {RowObjectRole, "rowObject"},     {ShowsToolTipRole, "showsToolTip"},
    };
}

} // namespace vantorel
