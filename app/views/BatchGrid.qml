import QtQuick
import QtQuick.Controls.Basic as B
import QtQuick.Layouts
import QtQml.Models
import Qt.labs.qmlmodels
import Vantorel.Theme
import Vantorel.Grid

// The Upload tab's session grid: one row per upload session with its tick, target, project, frames, gear,
// location, equipment and status. Target, Frames and Gear sort on a header click (▲/▼); the order is only
// changed when asked, so a row being edited never moves away. Rows are selected with the mouse (Ctrl and
// Shift as usual) and the keyboard; the pickers write back only when the user picks.
FocusScope {
    id: grid
    objectName: "BatchGrid"

    // The upload view model (its `groups` feed the grid).
    required property var batch
    // Whether the account is signed in ("Create…" shows only then).
    property bool signedIn: false
    // Runs with the row as parameter to create its missing location or equipment.
    property var createCommand: grid.batch ? grid.batch.createRecordsCommand : null

    readonly property GridTableModel adapter: columns
    readonly property GridSortProxy proxy: sortProxy
    readonly property ItemSelectionModel selection: selectionModel
    // Fires on every selection change, and with an empty selection after the rows were replaced.
    signal rowSelectionChanged()

    readonly property var look: Styles.look("grid", [], 0)
    readonly property var headLook: Styles.look("gridheader", [], 0)
    readonly property real rowHeight: Math.max(look.rowHeight, 36)
    readonly property real headerHeight: look.headerHeight
    // The smallest width of each column; the last (Status) takes what the others leave.
    readonly property var minWidths: [40, 140, 170, 76, 150, 170, 170, 160]
    readonly property int starColumn: 7
    readonly property color selectedBrush: "#FF1E2A3C"

    function widthOf(column) {
        if (columns.layoutRevision < 0 || column < 0 || column >= columns.columns)
            return 0
        if (column !== starColumn)
            return columns.columnWidth(column)
        let used = 0
        for (let c = 0; c < columns.columns; ++c)
            if (c !== starColumn)
                used += columns.columnWidth(c)
        return Math.max(minWidths[column], body.width - used)
    }
    function setWidth(column, width) { columns.setColumnWidth(column, Math.max(minWidths[column], width)) }
    function relayout() { body.forceLayout() }
    // The selected rows (BatchGroupRow objects) in grid order.
    function selectedRows() { return GridSelection.selectedRowObjects(selectionModel) }
    // Scrolls a row into view, selects it and gives the grid the keyboard focus. The row is a BatchGroupRow or
    // its shown position (the code-behind hands the position it already found).
    function revealRow(rowObject) {
        let row = -1
        if (typeof rowObject === "number") {
            row = rowObject < sortProxy.rowCount() ? rowObject : -1
        } else {
            const source = grid.batch && rowObject ? grid.batch.groups.indexOf(rowObject) : -1
            row = source < 0 ? -1 : sortProxy.proxyRow(source)
        }
        if (row < 0)
            return false
        body.positionViewAtRow(row, TableView.Contain)
        GridSelection.selectOnly(selectionModel, row)
        keySink.forceActiveFocus()
        return true
    }

    Accessible.role: Accessible.Table
    Accessible.name: "Upload sessions"
    activeFocusOnTab: true
    onWidthChanged: relayout()

    // Takes the keyboard focus away from a cell's editor when the grid itself is clicked (the grid's keys
    // reach the grid from here).
    Item { id: keySink; objectName: "batchKeys"; focus: true }

    GridTableModel { id: columns; source: grid.batch ? grid.batch.groups : null; columnSet: "batch" }
    GridSortProxy { id: sortProxy; sourceModel: columns }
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
        target: columns
        function onLayoutRevisionChanged() { grid.relayout() }
    }

    Keys.onPressed: (event) => {
        const page = Math.max(1, Math.floor(body.height / grid.rowHeight) - 1)
        let delta = 0
        if (event.key === Qt.Key_Up) delta = -1
        else if (event.key === Qt.Key_Down) delta = 1
        else if (event.key === Qt.Key_PageUp) delta = -page
        else if (event.key === Qt.Key_PageDown) delta = page
        if (delta !== 0) {
            const row = GridSelection.moveCurrent(selectionModel, delta, event.modifiers)
            if (row >= 0)
                body.positionViewAtRow(row, TableView.Contain)
            event.accepted = true
        } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
            GridSelection.selectAll(selectionModel)
            event.accepted = true
        }
    }

    // The ground of every cell: selection colour, the horizontal grid line and the click that selects.
    component CellFrame: Rectangle {
        id: frame
        required property int row
        required property int column
        required property bool selected
        required property var rowObject
        default property alias content: holder.data
        implicitHeight: grid.rowHeight
        color: selected ? grid.selectedBrush : "transparent"
        clip: true
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: grid.look.gridLineColor
        }
        MouseArea {
            anchors.fill: parent
            onPressed: (m) => {
                GridSelection.clickRow(selectionModel, frame.row, m.modifiers)
                keySink.forceActiveFocus()
            }
        }
        Item { id: holder; anchors.fill: parent }
    }

    component ReadOnlyText: Text {
        anchors.fill: parent
        leftPadding: 10
        rightPadding: 6
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: Theme.textPrimaryBrush
        font.family: Theme.fontFamily
        font.pointSize: Theme.points(grid.look.fontSize)
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // A record picker of a row: lists texts, shows the row's record, writes back only when the user picks.
    component RecordPicker: AppComboBox {
        id: picker
        property int rowIndex: -1
        property string placeholder: "Choose…"
        signal picked(int index)
        implicitHeight: 28
        currentIndex: rowIndex
        // The row's choice, not the box's own: a box whose list arrives while nothing is chosen selects the
        // first entry by itself, and the row's index (still -1) announces no change to undo that.
        displayText: rowIndex < 0 || rowIndex >= count ? placeholder : textAt(rowIndex)
        // Shows the row's choice again. Called later through the picker's own function, which is dropped when
        // the picker is gone by then (its row replaced or the view closed).
        function followRow() { currentIndex = Qt.binding(() => picker.rowIndex) }
        onCountChanged: Qt.callLater(followRow)
        onActivated: (index) => {
            picker.picked(index)
            // Follow the row again: the pick may have been refused or changed other rows.
            followRow()
        }
    }

    DelegateChooser {
        id: cells

        DelegateChoice {
            column: 0
            CellFrame {
                id: tickCell
                AppCheckBox {
                    id: tick
                    objectName: "tick"
                    anchors.centerIn: parent
                    Accessible.name: "Upload " + (tickCell.rowObject ? tickCell.rowObject.targetLabel : "")
                    onToggled: tickCell.rowObject.isIncluded = checked
                    Binding on checked { value: tickCell.rowObject ? tickCell.rowObject.isIncluded : false }
                    AppToolTip {
                        text: "Ticked rows go up with the Upload button"
                        visible: tick.hovered
                    }
                }
            }
        }
        DelegateChoice {
            column: 1
            CellFrame {
                id: targetCell
                AppTextField {
                    id: targetField
                    objectName: "targetField"
                    anchors { fill: parent; leftMargin: 4; rightMargin: 4; topMargin: 4; bottomMargin: 4 }
                    leftPadding: 6; rightPadding: 6; topPadding: 3; bottomPadding: 3
                    Accessible.name: "Target"
                    Accessible.description: "The target sent to Vantorel - edit to correct it; the correction is remembered"
                    // The row trims each edit: following it while typing would eat a blank just typed.
                    Binding on text {
                        when: !targetField.activeFocus
                        value: targetCell.rowObject ? targetCell.rowObject.targetLabel : ""
                    }
                    onTextEdited: targetCell.rowObject.targetLabel = text
                    onActiveFocusChanged: if (!activeFocus && targetCell.rowObject) text = targetCell.rowObject.targetLabel
                    AppToolTip {
                        text: "The target sent to Vantorel - edit to correct it; the correction is remembered"
                        visible: targetField.hovered && !targetField.activeFocus
                    }
                }
            }
        }
        DelegateChoice {
            column: 2
            CellFrame {
                id: projectCell
                RowLayout {
                    anchors { fill: parent; leftMargin: 4; rightMargin: 4 }
                    spacing: 0
                    RecordPicker {
                        id: projectPicker
                        objectName: "projectPicker"
                        Layout.fillWidth: true
                        model: projectCell.rowObject ? projectCell.rowObject.projectChoices.names : []
                        rowIndex: projectCell.rowObject ? projectCell.rowObject.projectIndex : -1
                        placeholder: "sign in to see projects"
                        tip: "The Vantorel project these frames are filed into. Picking one sends its name as the target."
                        onPicked: (index) => projectCell.rowObject.chooseProject(index)
                    }
                    AppButton {
                        objectName: "confirmProject"
                        Layout.leftMargin: 4
                        visible: projectCell.rowObject ? projectCell.rowObject.projectNeedsConfirm : false
                        classes: ["accent"]
                        leftPadding: 8; rightPadding: 8; topPadding: 2; bottomPadding: 2
                        text: "✓"
                        tip: "Yes, file these frames into this project (remembered for future scans)"
                        onClicked: projectCell.rowObject.confirmProjectCommand.execute()
                    }
                }
            }
        }
        DelegateChoice {
            column: 3
            CellFrame {
                id: framesCell
                ReadOnlyText { text: framesCell.rowObject ? framesCell.rowObject.frameCount : "" }
            }
        }
        DelegateChoice {
            column: 4
            CellFrame {
                id: gearCell
                ReadOnlyText { text: gearCell.rowObject ? gearCell.rowObject.gearLabel : "" }
            }
        }
        DelegateChoice {
            column: 5
            CellFrame {
                id: locationCell
                RecordPicker {
                    objectName: "locationPicker"
                    anchors { fill: parent; leftMargin: 4; rightMargin: 4; topMargin: 4; bottomMargin: 4 }
                    model: locationCell.rowObject ? locationCell.rowObject.locationNames : []
                    rowIndex: locationCell.rowObject ? locationCell.rowObject.locationIndex : -1
                    Accessible.name: "Location"
                    onPicked: (index) => locationCell.rowObject.chooseLocation(index)
                }
            }
        }
        DelegateChoice {
            column: 6
            CellFrame {
                id: equipmentCell
                RecordPicker {
                    objectName: "equipmentPicker"
                    anchors { fill: parent; leftMargin: 4; rightMargin: 4; topMargin: 4; bottomMargin: 4 }
                    model: equipmentCell.rowObject ? equipmentCell.rowObject.equipmentNames : []
                    rowIndex: equipmentCell.rowObject ? equipmentCell.rowObject.equipmentIndex : -1
                    Accessible.name: "Equipment"
                    onPicked: (index) => equipmentCell.rowObject.chooseEquipment(index)
                }
            }
        }
        DelegateChoice {
            column: 7
            CellFrame {
                id: statusCell
                RowLayout {
                    anchors.fill: parent
                    spacing: 0
                    AppButton {
                        objectName: "createRecords"
                        Layout.leftMargin: 2
                        Layout.rightMargin: 6
                        Layout.alignment: Qt.AlignVCenter
                        leftPadding: 10; rightPadding: 10; topPadding: 3; bottomPadding: 3
                        visible: grid.signedIn && statusCell.rowObject !== null && statusCell.rowObject.canCreate
                        enabled: grid.createCommand !== null && grid.createCommand !== undefined
                        text: "Create…"
                        tip: "Create the missing location (you can name it and enter coordinates) and/or equipment in Vantorel"
                        onClicked: grid.createCommand.execute(statusCell.rowObject)
                    }
                    AppText {
                        id: statusText
                        objectName: "statusText"
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        Layout.rightMargin: 6
                        Layout.alignment: Qt.AlignVCenter
                        text: statusCell.rowObject ? statusCell.rowObject.displayStatus : ""
                        classes: statusCell.rowObject && statusCell.rowObject.isReady ? ["muted"] : []
                        elide: Text.ElideRight
                        HoverHandler { id: statusHover }
                        AppToolTip {
                            text: statusText.text
                            visible: statusHover.hovered && statusText.truncated
                        }
                    }
                }
            }
        }
    }

    // The header: sortable columns toggle their order on a click; grips between the cells set the widths.
    Item {
        id: headerBar
        objectName: "batchHeader"
        width: parent.width
        height: grid.headerHeight
        clip: true
        z: 2
        Rectangle { anchors.fill: parent; color: grid.headLook.background }
        Row {
            x: -body.contentX
            Repeater {
                model: columns.columns
                Rectangle {
                    id: head
                    required property int index
                    readonly property bool sortable: columns.layoutRevision >= 0 && columns.isSortable(index)
                    readonly property bool sorted: sortProxy.sortedColumn === index
                    objectName: "header" + index
                    width: grid.widthOf(index)
                    height: grid.headerHeight
                    color: grid.headLook.background
                    Accessible.role: Accessible.ColumnHeader
                    Accessible.name: label.text
                    Accessible.onPressAction: if (sortable) sortProxy.toggleSort(index)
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
                        text: (columns.layoutRevision >= 0 ? columns.headerText(head.index) : "")
                              + (head.sorted ? (sortProxy.descending ? "  \u25BC" : "  \u25B2") : "")
                        color: headMouse.containsMouse && head.sortable ? Theme.textPrimaryBrush
                                                                        : grid.headLook.textColor
                        font.family: Theme.fontFamily
                        font.pointSize: Theme.points(grid.headLook.fontSize)
                        font.weight: grid.headLook.fontWeight
                    }
                    MouseArea {
                        id: headMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: head.sortable ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: if (head.sortable) sortProxy.toggleSort(head.index)
                    }
                }
            }
        }
        // Grips over the header cells' right edges (the last column takes the rest, so it has none).
        Repeater {
            model: Math.max(0, columns.columns - 1)
            MouseArea {
                id: grip
                required property int index
                property real startX: 0
                property real startWidth: 0
                objectName: "grip" + index
                readonly property real edge: {
                    let x = -body.contentX
                    for (let c = 0; c <= index; ++c)
                        x += grid.widthOf(c)
                    return x
                }
                x: edge - width / 2 - 1
                width: 7
                height: parent.height
                cursorShape: Qt.SplitHCursor
                preventStealing: true
                onPressed: (m) => { startX = mapToItem(grid, m.x, 0).x; startWidth = grid.widthOf(index) }
                onPositionChanged: (m) => {
                    if (pressed)
                        grid.setWidth(index, startWidth + mapToItem(grid, m.x, 0).x - startX)
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: parent.height - 14
                    color: "#FF222A36"
                }
            }
        }
    }

    TableView {
        id: body
        objectName: "batchBody"
        y: grid.headerHeight
        width: parent.width
        height: parent.height - y
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: sortProxy
        selectionModel: selectionModel
        columnWidthProvider: function(column) { return grid.widthOf(column) }
        rowHeightProvider: function() { return grid.rowHeight }
        delegate: cells
        B.ScrollBar.horizontal: GridScrollBar { objectName: "horizontalBar" }
        B.ScrollBar.vertical: GridScrollBar { objectName: "verticalBar" }
        onWidthChanged: forceLayout()
    }
}
