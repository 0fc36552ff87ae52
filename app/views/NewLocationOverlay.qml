import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The new-location dialog of the Upload tab: a dark backdrop over the whole view and a centred card with a small
// form (name with Find, latitude, longitude, elevation), the look-up line, the also-equipment check box, the
// error line and Cancel / Create. Every binding is to the upload view model; the slot around it swallows
// pointer input, so a click on the backdrop does nothing.
Item {
    id: overlay
    objectName: "NewLocationOverlay"

    // The upload view model (MainViewModel.batch).
    required property var batch

    readonly property bool busy: batch ? batch.isCreatingLocation === true : false

    anchors.fill: parent

    Rectangle {
        objectName: "newLocationBackdrop"
        anchors.fill: parent
        color: "#B0000000"
    }

    Card {
        id: card
        objectName: "newLocationCard"
        width: 480
        height: content.implicitHeight + 40
        anchors.centerIn: parent

        ColumnLayout {
            id: content
            x: 20
            y: 20
            width: card.width - 40
            spacing: 10

            AppText {
                objectName: "newLocationHeading"
                text: "New location"
                font.pointSize: Theme.points(15)
                font.weight: Font.Bold
            }
            AppText {
                objectName: "newLocationFor"
                Layout.fillWidth: true
                classes: ["muted"]
                text: overlay.batch ? overlay.batch.newLocationFor : ""
                wrapMode: Text.Wrap
            }

            GridLayout {
                objectName: "newLocationForm"
                Layout.fillWidth: true
                columns: 2
                rowSpacing: 8
                columnSpacing: 0

                AppText {
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignVCenter
                    text: "Name"
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    AppTextField {
                        objectName: "newLocationName"
                        Layout.fillWidth: true
                        placeholderText: "e.g. Windhoek, or Backyard"
                        text: overlay.batch ? overlay.batch.newLocationName : ""
                        onTextEdited: overlay.batch.newLocationName = text
                    }
                    CommandButton {
                        objectName: "findButton"
                        text: "Find"
                        tip: "Look the place name up on OpenStreetMap and fill in its coordinates"
                        command: overlay.batch ? overlay.batch.findNewLocationCommand : null
                        enabled: command !== null && command.canExecute === true && !overlay.busy
                    }
                }

                AppText {
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignVCenter
                    text: "Latitude"
                }
                AppTextField {
                    objectName: "newLocationLatitude"
                    Layout.fillWidth: true
                    placeholderText: "-23.46  or  23 27 36 S"
                    text: overlay.batch ? overlay.batch.newLocationLatitude : ""
                    onTextEdited: overlay.batch.newLocationLatitude = text
                }

                AppText {
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignVCenter
                    text: "Longitude"
                }
                AppTextField {
                    objectName: "newLocationLongitude"
                    Layout.fillWidth: true
                    placeholderText: "18.02  or  18 01 12 E"
                    text: overlay.batch ? overlay.batch.newLocationLongitude : ""
                    onTextEdited: overlay.batch.newLocationLongitude = text
                }

                AppText {
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignVCenter
                    text: "Elevation"
                }
                AppTextField {
                    objectName: "newLocationElevation"
                    Layout.fillWidth: true
                    placeholderText: "metres (optional)"
                    text: overlay.batch ? overlay.batch.newLocationElevation : ""
                    onTextEdited: overlay.batch.newLocationElevation = text
                }
            }

            AppText {
                objectName: "newLocationFound"
                Layout.fillWidth: true
                classes: ["muted"]
                text: overlay.batch ? overlay.batch.newLocationFound : ""
                wrapMode: Text.Wrap
                visible: text.length > 0
            }
            AppCheckBox {
                objectName: "newLocationAlsoEquipment"
                Layout.fillWidth: true
                text: overlay.batch ? overlay.batch.newLocationEquipmentText : ""
                checked: overlay.batch ? overlay.batch.newLocationAlsoEquipment === true : false
                visible: overlay.batch ? overlay.batch.canAlsoCreateEquipment === true : false
                onToggled: overlay.batch.newLocationAlsoEquipment = checked
            }
            AppText {
                objectName: "newLocationError"
                Layout.fillWidth: true
                color: "#FFF85149"
                text: overlay.batch ? overlay.batch.newLocationError : ""
                wrapMode: Text.Wrap
                visible: text.length > 0
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                CommandButton {
                    objectName: "cancelNewLocationButton"
                    text: "Cancel"
                    command: overlay.batch ? overlay.batch.cancelNewLocationCommand : null
                }
                CommandButton {
                    objectName: "createNewLocationButton"
                    classes: ["accent"]
                    text: "Create"
                    command: overlay.batch ? overlay.batch.createNewLocationCommand : null
                    enabled: command !== null && command.canExecute === true && !overlay.busy
                }
            }
        }
    }
}
