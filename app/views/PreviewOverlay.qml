import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Vantorel.Theme
import Vantorel.Views

// The upload preview: over a dark backdrop that covers the whole view (a click on it does nothing), a card
// with the row's heading, the summary of what its upload sends and one frame's upload record as indented JSON.
// The card is at most 640 high; long JSON scrolls inside its dark box, sideways too, since lines never wrap.
Item {
    id: overlay
    objectName: "PreviewOverlay"

    required property var vm
    // Where the keyboard focus goes when the card opens.
    readonly property Item initialFocus: closeButton

    anchors.fill: parent

    Rectangle {
        objectName: "PreviewBackdrop"
        anchors.fill: parent
        color: "#B0000000"
    }

    Rectangle {
        id: card
        objectName: "PreviewCard"
        anchors.centerIn: parent
        width: 620
        height: Math.min(640, Math.min(parent.height, content.implicitHeight + 40))
        color: Theme.panelBgBrush
        radius: 10
        border.width: 1
        border.color: Theme.panelBorderBrush

        ColumnLayout {
            id: content
            anchors { fill: parent; margins: 20 }
            spacing: 12

            AppText {
                objectName: "PreviewTitle"
                Layout.fillWidth: true
                text: overlay.vm ? overlay.vm.previewTitle : ""
                font.pointSize: Theme.points(15)
                font.weight: 700
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "PreviewSummary"
                Layout.fillWidth: true
                text: overlay.vm ? overlay.vm.previewSummary : ""
                wrapMode: Text.Wrap
                color: "#FFC9D3DD"
                lineHeightMode: Text.FixedHeight
                lineHeight: 20
            }
            Rectangle {
                objectName: "PreviewJsonBox"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 40
                Layout.preferredHeight: json.implicitHeight + 2
                color: "#FF0B0E14"
                border.width: 1
                border.color: "#FF1B212B"
                radius: 6
                clip: true

                AppScrollView {
                    id: scroller
                    objectName: "PreviewJsonScroll"
                    anchors { fill: parent; margins: 1 }
                    B.ScrollBar.horizontal.policy: B.ScrollBar.AsNeeded
                    B.ScrollBar.vertical.policy: B.ScrollBar.AsNeeded

                    B.TextArea {
                        id: json
                        objectName: "PreviewJson"
                        text: overlay.vm ? overlay.vm.previewJson : ""
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        persistentSelection: true
                        wrapMode: TextEdit.NoWrap
                        textFormat: TextEdit.PlainText
                        font.family: SystemFonts.fixed.family
                        font.pixelSize: 12
                        color: "#FFAEB8C4"
                        selectionColor: "#FF3A3350"
                        selectedTextColor: "#FFE6EDF3"
                        leftPadding: 12; rightPadding: 12; topPadding: 10; bottomPadding: 10
                        background: null
                        Accessible.name: "Upload record"
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                AppButton {
                    id: closeButton
                    objectName: "PreviewCloseButton"
                    classes: ["accent"]
                    text: "Close"
                    implicitWidth: Math.max(90, implicitContentWidth + leftPadding + rightPadding)
                    Accessible.onPressAction: overlay.vm.closePreviewCommand.execute()
                    onClicked: overlay.vm.closePreviewCommand.execute()
                }
            }
        }
    }
}
