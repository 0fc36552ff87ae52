import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// A grid's scroll bar. It is there only while the rows (or the columns) do not fit, and then always drawn, not
// only while hovered: columns right of the view must show that they are there. A bar that is merely transparent
// would still take the clicks on the last pixels of every row. Drawn as the theme's bar.
AppScrollBar {
    policy: size < 1.0 ? B.ScrollBar.AlwaysOn : B.ScrollBar.AsNeeded
    visible: size < 1.0
}
