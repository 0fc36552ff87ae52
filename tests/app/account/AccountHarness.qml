import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.ViewModels
import "../../../app/views"

// The account card and the tags row as rows 1 and 2 of the Upload surface place them, in a window of their own.
Window {
    id: window
    required property PublishViewModel publish
    width: 900
    height: 560
    visible: true
    color: Theme.appBgBrush

    ColumnLayout {
        x: 14
        y: 10
        width: window.width - 28
        spacing: 0
        AccountCard {
            objectName: "accountCard"
            Layout.fillWidth: true
            Layout.bottomMargin: 10
            publish: window.publish
        }
        UploadTagsRow {
            objectName: "tagsRow"
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            publish: window.publish
        }
    }
}
