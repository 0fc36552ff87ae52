import QtQuick
import QtQuick.Controls.Basic as B

// A grid's scroll bar. It is there only while the rows (or the columns) do not fit: a bar that is merely
// transparent would still take the clicks on the last pixels of every row.
B.ScrollBar {
    policy: B.ScrollBar.AsNeeded
    visible: size < 1.0
}
