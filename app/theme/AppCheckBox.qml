import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// A check box with the theme's text colour and a dark box that fills with the accent colour when ticked.
B.CheckBox {
    id: box
    property var classes: []
    readonly property var look: Styles.look("checkbox", classes, enabled ? 0 : Styles.Disabled)
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(look.fontSize)
    opacity: enabled ? 1 : 0.45
    spacing: 8
    Accessible.name: text
    indicator: Rectangle {
        implicitWidth: 16
        implicitHeight: 16
        x: box.leftPadding
        y: Math.round((box.height - height) / 2)
        radius: 4
        color: box.checked ? Theme.accentBrush : "#FF0C1017"
        // Reached by Tab, the box carries the light focus ring of the theme's buttons.
        border.width: box.visualFocus ? 2 : 1
        border.color: box.visualFocus ? "#FFE6EDF3"
                                      : (box.checked ? Theme.accentBrush : (box.hovered ? "#FF39424F" : "#FF2A3340"))
        Icon {
            anchors.fill: parent
            anchors.margins: 1
            visible: box.checked
            pathData: "M6,12.5 L10,16.5 L18,7.5"
            color: "#FFFFFFFF"
            strokeWidth: 3
        }
    }
    contentItem: Text {
        text: box.text
        font: box.font
        color: box.look.textColor
        leftPadding: box.indicator.width + box.spacing
        verticalAlignment: Text.AlignVCenter
    }
}
