import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.Views

// The Upload surface's own rows (heading, bulk card, session grid, footer) in a window of the main view's size.
Window {
    id: root
    width: 1400
    height: 760
    visible: true
    title: "Upload surface"
    color: Theme.appBgBrush
    required property QtObject batch
    property bool signedIn: false

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 0

        UploadHeading {
            Layout.fillWidth: true
            Layout.bottomMargin: 10
            batch: root.batch
        }
        UploadBulkCard {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            batch: root.batch
        }
        BatchGrid {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: 8
            batch: root.batch
            signedIn: root.signedIn
        }
        UploadFooter {
            Layout.fillWidth: true
            batch: root.batch
        }
    }
}
