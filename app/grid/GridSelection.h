#pragma once

#include <QItemSelectionModel>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// Desktop-grid row selection over an ItemSelectionModel: a plain click selects one row, Control toggles a row,
// Shift extends from the anchor (the last row clicked without Shift), Control+Shift adds the range. Arrow keys
// move the current row, with Shift extending; Control+A selects every row.
class GridSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE static void clickRow(QItemSelectionModel* selection, int row, int modifiers);
    // Moves the current row by `delta` (clamped to the rows) and selects as a click with those modifiers would
    // (Control alone only moves the current row). Returns the new current row, or -1 when there are no rows.
    Q_INVOKABLE static int moveCurrent(QItemSelectionModel* selection, int delta, int modifiers);
    Q_INVOKABLE static void selectAll(QItemSelectionModel* selection);
    // The rows selected, in row order.
    Q_INVOKABLE static QList<int> selectedRows(QItemSelectionModel* selection);
    // The row objects (the model's "rowObject" role) of the selected rows, in row order.
    Q_INVOKABLE static QVariantList selectedRowObjects(QItemSelectionModel* selection);
    // Selects exactly one row and makes it current (used to reveal a row).
    Q_INVOKABLE static void selectOnly(QItemSelectionModel* selection, int row);
};

} // namespace vantorel
