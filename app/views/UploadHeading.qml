import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The Upload surface's heading: its title and the upload view model's status line.
ColumnLayout {
    id: heading
    required property var batch
    spacing: 1

    AppText {
        text: "Upload to Vantorel"
        font.pointSize: Theme.points(15)
        font.weight: 600
        Accessible.role: Accessible.Heading
    }
    AppText {
        objectName: "batchStatus"
        Layout.fillWidth: true
        classes: ["muted"]
        wrapMode: Text.WordWrap
        text: heading.batch ? heading.batch.status : ""
    }
}
