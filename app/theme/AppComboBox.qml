import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// A combo box drawn like a button; its list lives outside the scaled content and grows with the interface
// scale from its top-left corner.
B.ComboBox {
    id: combo
    property var classes: []
    property string tip: ""
    readonly property int styleState: (hovered ? Styles.Hover : 0) | (enabled ? 0 : Styles.Disabled)
    readonly property var look: Styles.look("button", classes, styleState)
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(12)
    leftPadding: 10
    rightPadding: 26
    implicitHeight: 26
    Accessible.name: tip !== "" ? tip : displayText
    Accessible.description: tip

    AppToolTip {
        text: combo.tip
        visible: combo.hovered && combo.tip !== "" && !combo.popup.visible
    }
    background: Rectangle {
        color: combo.look.background
        radius: combo.look.radius
        border.width: 1
        border.color: combo.look.borderColor
        // Reached by Tab, the box carries the light focus ring of the theme's buttons; a click shows none.
        Rectangle {
            objectName: "FocusRing"
            anchors.fill: parent
            visible: combo.visualFocus
            color: "transparent"
            radius: parent.radius
            border.width: 2
            border.color: "#FFE6EDF3"
        }
    }
    contentItem: Text {
        text: combo.displayText
        font: combo.font
        color: combo.look.textColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Icon {
        x: combo.width - width - 8
        y: Math.round((combo.height - height) / 2)
        width: 12
        height: 12
        pathData: "M6,9 L12,15 L18,9"
        color: Theme.textMutedBrush
    }
    delegate: B.ItemDelegate {
        id: item
        required property int index
        required property var modelData
        width: combo.popup.width - 8
        x: 4
        highlighted: combo.highlightedIndex === index
        text: combo.textRole ? modelData[combo.textRole] : modelData
        leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
        font: combo.font
        Accessible.name: text
        contentItem: Text {
            text: item.text
            font: item.font
            color: Theme.textPrimaryBrush
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: item.highlighted || item.hovered ? "#FF232B38" : "transparent"
        }
    }
    popup: B.Popup {
        y: combo.height + 2
        width: Math.max(combo.width, 90)
        padding: 4
        scale: Theme.uiScale
        transformOrigin: B.Popup.TopLeft
        implicitHeight: Math.min(contentItem.implicitHeight + 8, 400)
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: combo.popup.visible ? combo.delegateModel : null
            currentIndex: combo.highlightedIndex
        }
        background: Rectangle {
            color: "#FF141A23"
            border.color: "#FF2A3340"
            radius: 8
        }
    }
}
