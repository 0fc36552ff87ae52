import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The confirmation card: one yes-or-no question with a named action. The action button is red ("danger") for a
// destructive action and in the accent colour otherwise.
ModalOverlay {
    id: overlay
    objectName: "ConfirmOverlay"

    property var vm: null

    shown: vm ? vm.isConfirmVisible === true : false

    Card {
        objectName: "ConfirmCard"
        anchors.centerIn: parent
        width: 460
        height: content.implicitHeight + 40

        ColumnLayout {
            id: content
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            AppText {
                objectName: "ConfirmTitle"
                Layout.fillWidth: true
                text: overlay.vm ? (overlay.vm.confirmTitle || "") : ""
                font.pointSize: Theme.points(15)
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "ConfirmMessage"
                Layout.fillWidth: true
                text: overlay.vm ? (overlay.vm.confirmMessage || "") : ""
                color: "#FFC9D3DD"
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                CommandButton {
                    objectName: "CancelConfirmButton"
                    text: "Cancel"
                    command: overlay.vm ? overlay.vm.cancelConfirmCommand : null
                }
                CommandButton {
                    objectName: "ConfirmActionButton"
                    text: overlay.vm ? (overlay.vm.confirmActionText || "") : ""
                    classes: overlay.vm && overlay.vm.isConfirmDestructive === true ? ["danger"] : ["accent"]
                    command: overlay.vm ? overlay.vm.confirmCommand : null
                }
            }
        }
    }
}
