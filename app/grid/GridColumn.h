#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace vantorel {

// How a column turns its member's value into text. Formats apply in the user's culture, halves rounded to
// even; a member without a value shows an empty cell and is not formatted.
enum class GridFormat {
    Plain,      // the value's own text
    Fixed1Deg,  // "{0:0.0}°"
    Fixed2,     // "{0:0.00}"
    Fixed3,     // "{0:0.000}"
};

// One declared column of a read-only grid: what its header says, how wide it starts, which member of the row
// it shows and which member it sorts by (the shown member when none is named, so numbers sort as numbers).
struct GridColumn {
    QString Header;
    double Width = 100;
    QString Member;
    GridFormat Format = GridFormat::Plain;
    QString SortMember;
    bool Sortable = true;
    QString ColourMember; // a colour member that draws the cell's text ("" for the theme's text colour)
    bool ShowsToolTip = false;

    QString SortBy() const { return SortMember.isEmpty() ? Member : SortMember; }
};

// Formats one value for a cell; an invalid or null value gives "".
QString FormatGridValue(const QVariant& value, GridFormat format);

// Reads one member of a row: a property of a QObject row, or of a gadget row held by value or by pointer.
// std::optional members surface as invalid values when empty.
QVariant ReadRowMember(const QVariant& row, const QString& member);

// The sessions grid's columns (rows are SessionRow) and the frames grid's (rows are FrameRow), left to right.
QList<GridColumn> SessionGridColumns();
QList<GridColumn> FrameGridColumns();
// The Upload tab's session grid (rows are BatchGroupRow): only Target, Frames and Gear sort; the cells are the
// grid's own editors, so the shown members serve sorting and assistive text.
QList<GridColumn> BatchGridColumns();

} // namespace vantorel
