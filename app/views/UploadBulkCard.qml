import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The Upload surface's bulk card: the hint, Merge, and a location and an equipment to set on the selected rows
// (or on every row without one). The pickers write the upload view model's picks only when the user chooses an
// entry, so a reload of the account's lists never clears a pick; they follow the pick's place in the list.
Card {
    id: card
    required property var batch
    property var viewModel: null
    property var publish: null

    implicitHeight: content.implicitHeight + 12
    implicitWidth: content.implicitWidth + 20

    // A bulk picker: shows the pick (also one the reloaded list no longer holds) or the placeholder.
    component BulkPicker: AppComboBox {
        id: picker
        property int pickIndex: -1
        property string pickText: ""
        property string placeholder: ""
        signal picked(int index)
        width: 200
        implicitHeight: 28
        textRole: "display"
        currentIndex: pickIndex
        displayText: currentIndex >= 0 ? currentText : (pickText !== "" ? pickText : placeholder)
        onActivated: (index) => {
            picker.picked(index)
            // Follow the view model again: it holds the pick.
            picker.currentIndex = Qt.binding(() => picker.pickIndex)
        }
    }

    // One item of the wrapping row: its lines are 6 apart while the items are 8 apart.
    component FlowItem: Item {
        default property alias content: holder.data
        property Item shown: holder.children.length > 0 ? holder.children[0] : null
        width: shown ? shown.width : 0
        height: shown ? shown.height + 6 : 0
        Item { id: holder; width: parent.width; height: parent.height - 6 }
    }

    ColumnLayout {
        id: content
        x: 10
        y: 6
        width: card.width - 20
        spacing: 4

        AppText {
            objectName: "bulkHint"
            Layout.fillWidth: true
            classes: ["muted"]
            wrapMode: Text.WordWrap
            text: card.viewModel ? card.viewModel.bulkHint : ""
            visible: text !== ""
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(0, flow.height - 6)
            Flow {
                id: flow
                width: parent.width
                spacing: 8

                FlowItem {
                    CommandButton {
                        objectName: "mergeButton"
                        text: "Merge"
                        tip: "Combine the selected rows into one: all their frames under the first row's target"
                        command: card.batch ? card.batch.mergeSelectedCommand : null
                    }
                }
                FlowItem {
                    Row {
                        spacing: 4
                        BulkPicker {
                            objectName: "bulkLocation"
                            model: card.publish ? card.publish.locations : []
                            enabled: card.batch !== null
                            pickIndex: card.batch ? card.batch.bulkLocationIndex : -1
                            pickText: card.batch ? card.batch.bulkLocationText : ""
                            placeholder: "Location…"
                            Accessible.name: "Location for the selected rows"
                            onPicked: (index) => card.batch.pickBulkLocation(index)
                        }
                        CommandButton {
                            objectName: "applyLocation"
                            text: card.viewModel ? card.viewModel.applyLocationText : "Apply"
                            tip: "Set this location on the selected rows - or, with none selected, on every row that has no location yet"
                            command: card.viewModel ? card.viewModel.applyLocationCommand : null
                        }
                        CommandButton {
                            objectName: "newLocation"
                            text: "New…"
                            tip: "Create a location in Vantorel (and assign it to the selected rows)"
                            command: card.batch ? card.batch.newLocationForSelectionCommand : null
                        }
                    }
                }
                FlowItem {
                    Row {
                        spacing: 4
                        BulkPicker {
                            objectName: "bulkEquipment"
                            model: card.publish ? card.publish.equipments : []
                            enabled: card.batch !== null
                            pickIndex: card.batch ? card.batch.bulkEquipmentIndex : -1
                            pickText: card.batch ? card.batch.bulkEquipmentText : ""
                            placeholder: "Equipment…"
                            Accessible.name: "Equipment for the selected rows"
                            onPicked: (index) => card.batch.pickBulkEquipment(index)
                        }
                        CommandButton {
                            objectName: "applyEquipment"
                            text: card.viewModel ? card.viewModel.applyEquipmentText : "Apply"
                            tip: "Set this equipment on the selected rows - or, with none selected, on every row that has none yet"
                            command: card.viewModel ? card.viewModel.applyEquipmentCommand : null
                        }
                    }
                }
            }
        }
    }
}
