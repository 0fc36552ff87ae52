import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// A button restyled by the theme's rules for its kind ("button", or "toggle" for toggle buttons) and classes.
// Content: an optional icon (a theme geometry) and an optional text, or a contentItem of the caller's own.
B.Button {
    id: control

    property var classes: []
    property string styleKind: "button"
    property string tip: ""
    property string iconPath: ""
    property bool iconFilled: false
    property real iconSize: look.iconSize
    property int contentSpacing: 7
    property int horizontalAlignment: look.horizontalAlignment === "left" ? Qt.AlignLeft : Qt.AlignHCenter

    readonly property int styleState: (hovered ? Styles.Hover : 0) | (checked ? Styles.Checked : 0)
                                      | (enabled ? 0 : Styles.Disabled)
    readonly property var look: Styles.look(styleKind, classes, styleState)
    readonly property color textColor: look.textColor

    focusPolicy: Qt.StrongFocus
    leftPadding: look.padding ? look.padding.left : 0
    rightPadding: look.padding ? look.padding.right : 0
    topPadding: look.padding ? look.padding.top : 0
    bottomPadding: look.padding ? look.padding.bottom : 0
    leftInset: 0; rightInset: 0; topInset: 0; bottomInset: 0
    implicitHeight: Math.max(look.minHeight !== undefined ? look.minHeight : 0,
                             implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(look.minWidth !== undefined ? look.minWidth : 0,
                            implicitContentWidth + leftPadding + rightPadding)
    opacity: look.dimmed ? 0.45 : 1.0
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(look.fontSize)
    font.weight: Theme.weight(look.fontWeight)
    font.underline: look.underline === true

    Accessible.name: text !== "" ? text : tip
    Accessible.description: tip

    HoverHandler {
        cursorShape: control.look.cursor === "hand" ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    AppToolTip {
        text: control.tip
        visible: control.hovered && control.tip !== ""
    }

    background: Rectangle {
        readonly property var bw: control.look.borderWidth
        readonly property bool uniform: !bw || (bw.left === bw.top && bw.top === bw.right && bw.right === bw.bottom)
        color: control.down && control.look.background !== undefined
               ? Qt.darker(control.look.background, 1.12) : (control.look.background || "transparent")
        radius: control.look.radius || 0
        border.width: uniform && bw ? bw.left : 0
        border.color: control.look.borderColor || "transparent"
        // The keyboard focus cue: a light ring inside the edge while the button was reached by Tab.
        Rectangle {
            objectName: "FocusRing"
            anchors.fill: parent
            visible: control.visualFocus
            color: "transparent"
            radius: parent.radius
            border.width: 2
            border.color: "#FFE6EDF3"
        }
        // A border of unequal sides (the tab's underline) is drawn as lines of its own.
        Rectangle {
            visible: !parent.uniform && parent.bw.bottom > 0
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.bw ? parent.bw.bottom : 0
            color: control.look.borderColor || "transparent"
        }
        Rectangle {
            visible: !parent.uniform && parent.bw.top > 0
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: parent.bw ? parent.bw.top : 0
            color: control.look.borderColor || "transparent"
        }
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            spacing: control.iconPath !== "" && control.text !== "" ? control.contentSpacing : 0
            anchors.verticalCenter: parent.verticalCenter
            x: control.horizontalAlignment === Qt.AlignLeft ? 0 : Math.round((parent.width - implicitWidth) / 2)
            Icon {
                visible: control.iconPath !== ""
                width: visible ? control.iconSize : 0
                height: control.iconSize
                pathData: control.iconPath
                filled: control.iconFilled
                color: control.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: control.text !== ""
                text: control.text
                font: control.font
                color: control.textColor
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
