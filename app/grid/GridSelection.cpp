/*
 * Applies row clicks and keyboard moves to a QItemSelectionModel, selecting whole rows. The anchor
 * of a Shift range is stored as a dynamic property on the selection model itself, so each model
 * carries its own and nothing is kept here. moveCurrent and selectOnly go through clickRow and so
 * share its anchor rules.
 */
#include "app/grid/GridSelection.h"

#include "app/grid/GridTableModel.h"

#include <algorithm>

namespace vantorel {
namespace {

constexpr const char* kAnchor = "vantorelAnchorRow";

// -1 stands for no anchor and fails Usable, as does a row that no longer exists.
int Anchor(const QItemSelectionModel* selection)
{
    const QVariant v = selection->property(kAnchor);
    return v.isValid() ? v.toInt() : -1;
}

void SetAnchor(QItemSelectionModel* selection, int row)
{
    selection->setProperty(kAnchor, row);
}

// Accepts its ends in either order: anchor 7 and row 3 give rows 3 to 7.
QItemSelection RowRange(const QAbstractItemModel* model, int first, int last)
{
    if (first > last) {
        std::swap(first, last);
    }
    const int lastColumn = std::max(0, model->columnCount() - 1);
    return QItemSelection(model->index(first, 0), model->index(last, lastColumn));
}

bool Usable(const QItemSelectionModel* selection, int row)
{
    return selection && selection->model() && row >= 0 && row < selection->model()->rowCount();
}

} // namespace

void GridSelection::clickRow(QItemSelectionModel* selection, int row, int modifiers)
{
    if (!Usable(selection, row)) {
        return;
    }
    const QAbstractItemModel* model = selection->model();
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const QModelIndex current = model->index(row, 0);
    int anchor = Anchor(selection);
    if (!Usable(selection, anchor)) {
        anchor = row;
    }
    // A Shift range leaves the anchor where it is: with anchor 2, row 5 selects 2 to 5, and row 1
    // afterwards selects 1 to 2. Adding Control keeps what was selected before.
    if (shift) {
        const auto flags = control ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect;
        selection->select(RowRange(model, anchor, row), flags | QItemSelectionModel::Rows);
        selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        return;
    }
    if (control) {
        selection->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    } else {
        selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // NoUpdate moves the current row without disturbing the selection just made.
    selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    SetAnchor(selection, row);
}

int GridSelection::moveCurrent(QItemSelectionModel* selection, int delta, int modifiers)
{
    if (!selection || !selection->model() || selection->model()->rowCount() == 0) {
        return -1;
    }
    const int count = selection->model()->rowCount();
    // Without a current row the start lies just outside the grid: of 10 rows, +1 goes from -1 to
    // row 0, and -1 goes from 10 to row 9.
    const int from = selection->currentIndex().isValid() ? selection->currentIndex().row() : (delta > 0 ? -1 : count);
    const int row = std::clamp(from + delta, 0, count - 1);
    // Control alone moves the current row and leaves both selection and anchor untouched.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier)) {
        selection->setCurrentIndex(selection->model()->index(row, 0), QItemSelectionModel::NoUpdate);
        return row;
    }
    // Only Shift is passed on, so Control with Shift replaces the selection by the range instead
    // of adding to it.
    clickRow(selection, row, modifiers & Qt::ShiftModifier);
    return row;
}

void GridSelection::selectAll(QItemSelectionModel* selection)
{
    if (!selection || !selection->model() || selection->model()->rowCount() == 0) {
        return;
    }
    const QAbstractItemModel* model = selection->model();
    selection->select(RowRange(model, 0, model->rowCount() - 1),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<int> GridSelection::selectedRows(QItemSelectionModel* selection)
{
    QList<int> rows;
    if (!selection || !selection->model()) {
        return rows;
    }
    for (const QModelIndex& index : selection->selectedRows()) {
        rows.append(index.row());
    }
    // The selection model lists rows in no promised order; sorting gives them from top to bottom,
    // which selectedRowObjects relies on too.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QVariantList GridSelection::selectedRowObjects(QItemSelectionModel* selection)
{
    QVariantList objects;
    for (int row : selectedRows(selection)) {
        objects.append(selection->model()->index(row, 0).data(GridTableModel::RowObjectRole));
    }
    return objects;
}

void GridSelection::selectOnly(QItemSelectionModel* selection, int row)
{
    clickRow(selection, row, Qt::NoModifier);
}

} // namespace vantorel
