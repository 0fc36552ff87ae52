import QtQuick
import Vantorel.Theme
import Vantorel.Grid

// Two grids over the same rows: a frames grid (frozen first column, reorderable) and a plain one.
Window {
    id: root
    width: 1400
    height: 500
    visible: true
    color: Theme.appBgBrush
    required property QtObject source
    property bool framesVisible: true
    property int selectionChanges: 0

    DataGrid {
        id: frames
        objectName: "framesGrid"
        anchors.fill: parent
        visible: root.framesVisible
        frozenFirst: true
        reorderable: true
        adapter: GridTableModel { source: root.source; columnSet: "frames"; firstColumnFixed: true }
        onRowSelectionChanged: root.selectionChanges++
    }
    DataGrid {
        id: plain
        objectName: "plainGrid"
        anchors.fill: parent
        visible: !root.framesVisible
        adapter: GridTableModel { source: root.source; columnSet: "frames" }
    }
}
