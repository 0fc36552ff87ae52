import QtQuick
import QtQuick.Controls.Basic
import Vantorel.Theme

// A scroll view whose two bars are the theme's, placed where the stock view places its own: along the right
// (left when mirrored) and bottom edges, each handing its activity to the other.
ScrollView {
    id: view

    ScrollBar.vertical: AppScrollBar {
        parent: view
        x: view.mirrored ? 0 : view.width - width
        y: view.topPadding
        height: view.availableHeight
        active: view.ScrollBar.horizontal.active
    }
    ScrollBar.horizontal: AppScrollBar {
        parent: view
        x: view.leftPadding
        y: view.height - height
        width: view.availableWidth
        active: view.ScrollBar.vertical.active
    }
}
