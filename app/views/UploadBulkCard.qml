import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The Upload surface's bulk card: the hint, Merge, and a location and an equipment to set on the selected rows
// (or on every row without one). Buttons stay disabled until their commands exist.
Card {
    id: card
    required property var batch
    property var viewModel: null
    property var publish: null

    implicitHeight: content.implicitHeight + 12
    implicitWidth: content.implicitWidth + 20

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
            text: card.viewModel && card.viewModel.bulkHint !== undefined ? card.viewModel.bulkHint : ""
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
                        AppComboBox {
                            objectName: "bulkLocation"
                            width: 200
                            implicitHeight: 28
                            model: card.publish ? card.publish.locations : []
                            textRole: "display"
                            enabled: card.batch !== null && card.batch.bulkLocation !== undefined
                            displayText: currentIndex < 0 ? "Location…" : currentText
                            Accessible.name: "Location for the selected rows"
                        }
                        CommandButton {
                            objectName: "applyLocation"
                            text: card.viewModel && card.viewModel.applyLocationText !== undefined
                                  ? card.viewModel.applyLocationText : "Apply"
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
                        AppComboBox {
                            objectName: "bulkEquipment"
                            width: 200
                            implicitHeight: 28
                            model: card.publish ? card.publish.equipments : []
                            textRole: "display"
                            enabled: card.batch !== null && card.batch.bulkEquipment !== undefined
                            displayText: currentIndex < 0 ? "Equipment…" : currentText
                            Accessible.name: "Equipment for the selected rows"
                        }
                        CommandButton {
                            objectName: "applyEquipment"
                            text: card.viewModel && card.viewModel.applyEquipmentText !== undefined
                                  ? card.viewModel.applyEquipmentText : "Apply"
                            tip: "Set this equipment on the selected rows - or, with none selected, on every row that has none yet"
                            command: card.viewModel ? card.viewModel.applyEquipmentCommand : null
                        }
                    }
                }
            }
        }
    }
}
