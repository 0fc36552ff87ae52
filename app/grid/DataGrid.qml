import QtQuick
import QtQuick.Controls.Basic as B
import QtQml.Models
import Vantorel.Theme
import Vantorel.Grid

// A read-only desktop grid over a column adapter: a header that sorts on click (▲/▼ on the sorted column),
// grips that resize columns, header drags that reorder them (when reorderable), an optional frozen first
// column (two TableViews sharing one proxy and one selection model), extended row selection with the mouse
// and the keyboard, and horizontal grid lines. It stays alive while hidden, so sort and selection survive.
FocusScope {
    id: grid

    required property GridTableModel adapter
    property bool frozenFirst: false
    property bool reorderable: false
    property string accessibleName: ""
    readonly property GridSortProxy proxy: sortProxy
    readonly property ItemSelectionModel selection: selectionModel
    readonly property TableView master: frozenFirst ? left : body
    // Fires on every selection change, and with an empty selection after the rows were replaced.
    signal rowSelectionChanged()

    readonly property var look: Styles.look("grid", [], 0)
    readonly property var headLook: Styles.look("gridheader", [], 0)
    readonly property var cellLook: Styles.look("gridcell", [], 0)
    readonly property real rowHeight: look.rowHeight
    readonly property real headerHeight: look.headerHeight
    readonly property real dragThreshold: 10

    function widthOf(column) { return adapter.layoutRevision >= 0 ? adapter.columnWidth(column) : 0 }
    function frozenWidth() { return frozenFirst ? widthOf(0) : 0 }
    function relayout() { left.forceLayout(); body.forceLayout() }
    // Scrolls so that a row is in view (the master view scrolls; the other follows).
    function revealRow(row) {
        if (row >= 0 && row < sortProxy.rowCount())
            master.positionViewAtRow(row, TableView.Contain)
    }
    // The shown column under x (grid coordinates), for header drags.
    function columnAt(x) {
        let edge = frozenWidth()
        if (x < edge)
            return 0
        edge -= body.contentX
        for (let c = frozenFirst ? 1 : 0; c < adapter.columns; ++c) {
            edge += widthOf(c)
            if (x < edge)
                return c
        }
        return adapter.columns - 1
    }

    Accessible.role: Accessible.Table
    Accessible.name: accessibleName
    activeFocusOnTab: true

    GridSortProxy { id: sortProxy; sourceModel: grid.adapter }
    ItemSelectionModel { id: selectionModel; model: sortProxy }
    Connections {
        target: selectionModel
        function onSelectionChanged() { grid.rowSelectionChanged() }
    }
    Connections {
        target: sortProxy
        function onModelReset() { grid.rowSelectionChanged() }
    }
    Connections {
        target: grid.adapter
        function onLayoutRevisionChanged() { grid.relayout() }
    }

    Keys.onPressed: (event) => {
        const page = Math.max(1, Math.floor(body.height / grid.rowHeight) - 1)
        let delta = 0
        if (event.key === Qt.Key_Up) delta = -1
        else if (event.key === Qt.Key_Down) delta = 1
        else if (event.key === Qt.Key_PageUp) delta = -page
        else if (event.key === Qt.Key_PageDown) delta = page
        else if (event.key === Qt.Key_Home) delta = -sortProxy.rowCount()
        else if (event.key === Qt.Key_End) delta = sortProxy.rowCount()
        if (delta !== 0) {
            grid.revealRow(GridSelection.moveCurrent(selectionModel, delta, event.modifiers))
            event.accepted = true
        } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
            GridSelection.selectAll(selectionModel)
            event.accepted = true
        }
    }

    component Cell: Rectangle {
        id: cell
        required property int row
        required property int column
        required property string display
        required property var textColour
        required property var toolTip
        required property bool showsToolTip
        required property bool selected
        implicitHeight: grid.rowHeight
        color: selected ? "#FF1E2A3C" : (mouse.containsMouse ? "#FF121821" : "transparent")
        clip: true
        Accessible.role: Accessible.Cell
        Accessible.name: display
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: grid.look.gridLineColor
        }
        Text {
            anchors.fill: parent
            leftPadding: cell.showsToolTip ? 12 : grid.cellLook.padding.left + 6
            rightPadding: cell.showsToolTip ? 6 : grid.cellLook.padding.right + 6
            verticalAlignment: Text.AlignVCenter
            text: cell.display
            elide: Text.ElideRight
            color: cell.textColour !== undefined && cell.textColour !== null ? cell.textColour : Theme.textPrimaryBrush
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(grid.look.fontSize)
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            hoverEnabled: true
            onPressed: (m) => {
                GridSelection.clickRow(selectionModel, cell.row, m.modifiers)
                grid.forceActiveFocus()
            }
        }
        AppToolTip {
            text: cell.toolTip !== undefined && cell.toolTip !== null ? cell.toolTip : ""
            visible: cell.showsToolTip && mouse.containsMouse && text !== ""
        }
    }

    // The header: one cell per column following the body's sideways scroll, the frozen column's cell fixed.
    component HeaderCell: Rectangle {
        id: head
        required property int index
        readonly property bool frozen: grid.frozenFirst && index === 0
        readonly property bool sorted: sortProxy.sortedColumn === index
        width: grid.widthOf(index)
        height: grid.headerHeight
        color: dragArea.pressed && dragArea.dragging ? "#FF1B212B" : grid.headLook.background
        visible: width > 0
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: label.text
        Accessible.onPressAction: sortProxy.toggleSort(index)
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: grid.headLook.borderWidth.bottom
            color: grid.headLook.borderColor
        }
        Text {
            id: label
            anchors.fill: parent
            leftPadding: grid.headLook.padding.left + 4
            rightPadding: grid.headLook.padding.right + 4
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            text: (grid.adapter.layoutRevision >= 0 ? grid.adapter.headerText(head.index) : "")
                  + (head.sorted ? (sortProxy.descending ? "  \u25BC" : "  \u25B2") : "")
            color: dragArea.containsMouse ? Theme.textPrimaryBrush : grid.headLook.textColor
            font.family: Theme.fontFamily
            font.pointSize: Theme.points(grid.headLook.fontSize)
            font.weight: grid.headLook.fontWeight
        }
        MouseArea {
            id: dragArea
            property bool dragging: false
            property real startX: 0
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onPressed: (m) => { dragging = false; startX = mapToItem(grid, m.x, 0).x }
            onPositionChanged: (m) => {
                if (!pressed || !grid.reorderable || head.frozen)
                    return
                const x = mapToItem(grid, m.x, 0).x
                if (!dragging && Math.abs(x - startX) > grid.dragThreshold)
                    dragging = true
                if (dragging) {
                    dropMarker.x = x
                    dropMarker.visible = true
                }
            }
            onReleased: (m) => {
                dropMarker.visible = false
                if (dragging) {
                    let to = grid.columnAt(mapToItem(grid, m.x, 0).x)
                    if (grid.frozenFirst && to === 0)
                        to = 1
                    grid.adapter.moveColumn(head.index, to)
                } else {
                    sortProxy.toggleSort(head.index)
                }
                dragging = false
            }
            onCanceled: { dropMarker.visible = false; dragging = false }
        }
        // The grip on the right edge: dragging it sets the column's width.
        MouseArea {
            id: grip
            objectName: "grip" + head.index
            property real startX: 0
            property real startWidth: 0
            width: 7
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            cursorShape: Qt.SplitHCursor
            preventStealing: true
            onPressed: (m) => { startX = mapToItem(grid, m.x, 0).x; startWidth = grid.widthOf(head.index) }
            onPositionChanged: (m) => {
                if (pressed)
                    grid.adapter.setColumnWidth(head.index, startWidth + mapToItem(grid, m.x, 0).x - startX)
            }
            Rectangle { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                        width: 1; height: parent.height - 14; color: "#FF222A36" }
        }
    }

    Item {
        id: headerBar
        width: parent.width
        height: grid.headerHeight
        clip: true
        z: 2
        Rectangle { anchors.fill: parent; color: grid.headLook.background }
        Row {
            x: grid.frozenWidth() - body.contentX
            Repeater {
                model: grid.adapter.columns
                HeaderCell {
                    objectName: "header" + index
                    visible: !frozen && width > 0
                }
            }
        }
        Rectangle {
            visible: grid.frozenFirst
            width: grid.frozenWidth()
            height: parent.height
            color: grid.headLook.background
            HeaderCell { index: 0; objectName: "headerFrozen" }
        }
        Rectangle {
            id: dropMarker
            visible: false
            width: 2
            height: parent.height
            color: Theme.accentBrush
        }
    }

    TableView {
        id: left
        objectName: "frozenView"
        visible: grid.frozenFirst
        x: 0
        y: grid.headerHeight
        width: grid.frozenWidth()
        height: parent.height - y - 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: sortProxy
        selectionModel: selectionModel
        columnWidthProvider: function(column) { return column === 0 && grid.frozenFirst ? grid.widthOf(0) : 0 }
        rowHeightProvider: function() { return grid.rowHeight }
        delegate: Cell {}
    }

    TableView {
        id: body
        objectName: "bodyView"
        x: grid.frozenWidth()
        y: grid.headerHeight
        width: parent.width - x
        height: parent.height - y
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: sortProxy
        selectionModel: selectionModel
        syncView: grid.frozenFirst ? left : null
        syncDirection: Qt.Vertical
        columnWidthProvider: function(column) { return grid.frozenFirst && column === 0 ? 0 : grid.widthOf(column) }
        rowHeightProvider: function() { return grid.rowHeight }
        delegate: Cell {}
        B.ScrollBar.horizontal: GridScrollBar { objectName: "horizontalBar" }
        B.ScrollBar.vertical: GridScrollBar { objectName: "verticalBar" }
        // The frozen view has no scroll bar of its own: keep it level with the body when the body scrolls.
        onContentYChanged: if (grid.frozenFirst && Math.abs(left.contentY - contentY) > 0.5) left.contentY = contentY
    }
}
