import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// An information banner: the ⓘ sign, the message and the caller's buttons, on a blue-grey strip.
Rectangle {
    id: banner
    property alias text: message.text
    property bool wrap: false
    default property alias buttons: buttonRow.data
    color: "#FF14202B"
    implicitHeight: layout.implicitHeight + 14
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: "#FF24384A"
    }
    RowLayout {
        id: layout
        anchors { fill: parent; leftMargin: 14; rightMargin: 14; topMargin: 7; bottomMargin: 7 }
        spacing: 10
        Icon {
            pathData: Theme.iconInfo
            color: "#FF7FB2D8"
            Layout.alignment: Qt.AlignVCenter
        }
        AppText {
            id: message
            objectName: "bannerText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            color: "#FFC9D3DD"
            wrapMode: banner.wrap ? Text.Wrap : Text.NoWrap
            elide: banner.wrap ? Text.ElideNone : Text.ElideRight
            maximumLineCount: banner.wrap ? 1000 : 1
        }
        RowLayout {
            id: buttonRow
            spacing: 10
        }
    }
}
