import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.Grid

// What the scans found: a grid of sessions, or every frame with its measurements (the "Frame" column frozen).
// Both grids stay alive while hidden, so each keeps its sort and selection.
Item {
    id: surface
    required property var vm
    required property var controller
    readonly property bool everyFrame: vm ? vm.showEveryFrame === true : false

    ColumnLayout {
        anchors { fill: parent; leftMargin: 14; topMargin: 10; rightMargin: 14; bottomMargin: 10 }
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            spacing: 8
            AppText {
                text: surface.everyFrame ? "FRAMES" : "SESSIONS"
                classes: ["label"]
                Layout.alignment: Qt.AlignVCenter
                Layout.rightMargin: 4
            }
            AppText {
                objectName: "FrameSummary"
                text: surface.vm ? surface.vm.frameSummary : ""
                classes: ["muted"]
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
            }
            AppButton {
                text: "Include anyway"
                visible: surface.everyFrame
                enabled: surface.vm && surface.vm.includeAnywayCommand ? surface.vm.includeAnywayCommand.canExecute : false
                tip: "Upload the selected frames although they look stacked or processed - for single subs that only look like it"
                onClicked: surface.vm.includeAnywayCommand.execute()
            }
            AppButton {
                text: "Leave out"
                visible: surface.everyFrame
                enabled: surface.vm && surface.vm.leaveOutCommand ? surface.vm.leaveOutCommand.canExecute : false
                tip: "Leave the selected frames out of the upload again"
                onClicked: surface.vm.leaveOutCommand.execute()
            }
            AppToggle {
                id: everyFrameToggle
                objectName: "EveryFrameToggle"
                text: "Every frame"
                classes: ["seg"]
                checked: surface.everyFrame
                tip: "Every frame with its measurements (HFR and FWHM in sensor pixels) instead of the sessions"
                onToggled: {
                    surface.vm.showEveryFrame = checked
                    checked = Qt.binding(() => surface.everyFrame)
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            DataGrid {
                id: sessionsGrid
                objectName: "SessionsGrid"
                anchors.fill: parent
                visible: !surface.everyFrame
                accessibleName: "Sessions"
                adapter: GridTableModel { source: surface.vm ? surface.vm.sessions : null; columnSet: "sessions" }
            }
            DataGrid {
                id: framesGrid
                objectName: "FramesGrid"
                anchors.fill: parent
                visible: surface.everyFrame
                frozenFirst: true
                reorderable: true
                accessibleName: "Frames"
                adapter: GridTableModel {
                    source: surface.vm ? surface.vm.rows : null
                    columnSet: "frames"
                    firstColumnFixed: true
                }
                onRowSelectionChanged: surface.controller.onFrameSelectionChanged(
                                           GridSelection.selectedRowObjects(framesGrid.selection))
            }
        }
    }
}
