import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.ViewModels

// The tags row under the account card: the tags every upload carries, saved at each keystroke.
RowLayout {
    id: row

    required property PublishViewModel publish

    spacing: 0

    AppText {
        id: caption
        Layout.alignment: Qt.AlignVCenter
        Layout.rightMargin: 10
        classes: ["muted"]
        text: "Tags for every upload"
    }
    AppTextField {
        id: tags
        objectName: "tagsBox"
        Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
        Layout.fillWidth: true
        Layout.minimumWidth: 240
        Layout.maximumWidth: 420
        Layout.minimumHeight: 30
        placeholderText: "e.g. remote, narrowband (comma-separated)"
        text: row.publish.labels
        onTextEdited: row.publish.labels = text
        Accessible.name: caption.text
        Accessible.description: "Labels added to every session uploaded to Vantorel, to find them there later"

        HoverHandler { id: tagsHover }
        AppToolTip {
            text: "Labels added to every session uploaded to Vantorel, to find them there later"
            visible: tagsHover.hovered
        }
    }
    // Takes the rest of the row, so the box keeps to its own width on the left.
    Item { Layout.fillWidth: true }
}
