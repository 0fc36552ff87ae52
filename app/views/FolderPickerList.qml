import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import QtQml.Models
import Vantorel.Theme
import Vantorel.Grid

// The folder picker's list: one row per listed folder with its tick, its path under the root and its frame
// count. Rows are selected like the grids' rows (a click selects one, Control toggles, Shift extends from the
// last plain click); Up and Down move the selection and Shift extends it. The selected rows are what Space ticks.
ListView {
    id: list
    objectName: "FolderPickerList"

    // The folder picker's list of shown entries (FolderChoice items in its "choice" role).
    required property var folders

    readonly property ItemSelectionModel selection: selectionModel
    readonly property color selectedBrush: "#FF1E2A3C"
    readonly property color hoverBrush: "#FF151C26"

    // The selected entries (FolderChoice objects) in list order.
    function selectedChoices() {
        const chosen = []
        const rows = GridSelection.selectedRows(selectionModel)
        for (let i = 0; i < rows.length; ++i) {
            const choice = list.folders.at(rows[i])
            if (choice)
                chosen.push(choice)
        }
        return chosen
    }
    // Selects a row as a click with these modifiers would, and makes it the current row.
    function clickRow(row, modifiers) {
        GridSelection.clickRow(selectionModel, row, modifiers)
        currentIndex = row
    }
    function moveBy(delta, modifiers) {
        const row = GridSelection.moveCurrent(selectionModel, delta, modifiers)
        if (row < 0)
            return
        currentIndex = row
        positionViewAtIndex(row, ListView.Contain)
        const entry = itemAtIndex(row)
        if (entry)
            entry.forceActiveFocus(Qt.TabFocusReason)
    }

    model: folders
    clip: true
    activeFocusOnTab: true
    keyNavigationEnabled: false // the selection model moves, not the view's own current item
    boundsBehavior: Flickable.StopAtBounds
    highlightFollowsCurrentItem: false
    topMargin: 4
    bottomMargin: 4
    leftMargin: 4
    rightMargin: 4

    ItemSelectionModel {
        id: selectionModel
        model: list.folders
    }
    // The filter replaces the rows as a whole: the selection model drops its selection, the view its place.
    Connections {
        target: list.folders
        function onModelReset() { list.currentIndex = -1 }
    }

    Keys.onPressed: (event) => {
        const moves = { [Qt.Key_Up]: -1, [Qt.Key_Down]: 1, [Qt.Key_PageUp]: -10, [Qt.Key_PageDown]: 10,
                        [Qt.Key_Home]: -list.count, [Qt.Key_End]: list.count }
        if (moves[event.key] !== undefined) {
            list.moveBy(moves[event.key], event.modifiers)
            event.accepted = true
        } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
            GridSelection.selectAll(selectionModel)
            event.accepted = true
        }
    }

    B.ScrollBar.vertical: AppScrollBar { policy: B.ScrollBar.AsNeeded }

    delegate: Item {
        id: row
        required property int index
        required property var choice
        required property string relativePath
        required property string fullPath
        required property string frameLabel
        required property bool isChecked
        // Re-read on every selection change.
        readonly property bool selected: {
            selectionModel.selection
            return selectionModel.isRowSelected(index)
        }

        width: ListView.view.width - list.leftMargin - list.rightMargin
        implicitHeight: face.implicitHeight + 2
        activeFocusOnTab: false
        Accessible.role: Accessible.ListItem
        Accessible.name: relativePath + ", " + frameLabel
        Accessible.selected: selected
        Accessible.checkable: true
        Accessible.checked: isChecked

        Rectangle {
            id: face
            // One unit above and below; the theme's list-item padding inside.
            y: 1
            width: parent.width
            implicitHeight: content.implicitHeight + 8
            height: implicitHeight
            radius: 6
            color: row.selected ? list.selectedBrush : (hover.containsMouse ? list.hoverBrush : "transparent")
            // The keyboard focus cue.
            border.width: row.activeFocus ? 1 : 0
            border.color: Theme.accentBrush

            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                onPressed: (mouse) => {
                    list.clickRow(row.index, mouse.modifiers)
                    row.forceActiveFocus(Qt.MouseFocusReason)
                }
            }

            RowLayout {
                id: content
                anchors { fill: parent; leftMargin: 8; rightMargin: 8; topMargin: 4; bottomMargin: 4 }
                spacing: 0
                AppCheckBox {
                    objectName: "FolderPickerTick"
                    Layout.alignment: Qt.AlignVCenter
                    implicitHeight: 20 // rows stay compact
                    topPadding: 0
                    bottomPadding: 0
                    checked: row.isChecked
                    Accessible.name: row.relativePath
                    onToggled: {
                        row.choice.isChecked = checked
                        checked = Qt.binding(() => row.isChecked)
                    }
                }
                AppText {
                    id: pathText
                    objectName: "FolderPickerPath"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: row.relativePath
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    HoverHandler { id: pathHover }
                    AppToolTip {
                        text: row.fullPath
                        visible: pathHover.hovered
                    }
                }
                AppText {
                    objectName: "FolderPickerCount"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.leftMargin: 12
                    Layout.rightMargin: 4
                    classes: ["muted"]
                    text: row.frameLabel
                }
            }
        }
    }
}
