import QtQuick
import Vantorel.Theme

// A border styled by class: "card", "chip", "segment" ("views"), "quiet", "tile" "selected" (an accent ring
// drawn as an outer border) and "viewglow" (a soft glow of stacked translucent rounded rectangles that pulses
// while it also carries "pulse"). Children go inside the padding.
Item {
    id: border
    property var classes: []
    readonly property var look: Styles.look("border", classes, 0)
    readonly property var pad: look.padding || ({ left: 0, top: 0, right: 0, bottom: 0 })
    readonly property bool glow: classes.indexOf("viewglow") >= 0
    readonly property bool pulsing: look.animation === "pulse"
    default property alias content: inner.data

    implicitWidth: inner.childrenRect.width + pad.left + pad.right
    implicitHeight: inner.childrenRect.height + pad.top + pad.bottom
    property real pulseOpacity: 0
    opacity: pulsing ? pulseOpacity : (look.opacity !== undefined ? look.opacity : 1.0)
    enabled: look.hitTest !== false

    // The ring: a sharp outer border around the element.
    Rectangle {
        visible: border.look.boxShadow === "0 0 0 2 #7C5CBF"
        anchors.fill: parent
        anchors.margins: -2
        radius: (border.look.radius || 0) + 2
        color: "transparent"
        border.width: 2
        border.color: Theme.accentBrush
    }
    // The glow: translucent rounded rectangles growing outwards, fading with distance.
    Repeater {
        model: border.glow ? 5 : 0
        Rectangle {
            anchors.fill: parent
            anchors.margins: -(index + 1) * 3
            radius: (border.look.radius || 0) + (index + 1) * 3
            color: "transparent"
            border.width: 3
            border.color: Qt.rgba(0.486, 0.361, 0.749, 0.6 * (1 - index / 5) * 0.5)
        }
    }
    Rectangle {
        id: face
        anchors.fill: parent
        anchors.margins: border.look.margin ? border.look.margin.left : 0
        color: border.look.background || "transparent"
        radius: border.look.radius || 0
        border.width: border.look.borderWidth ? border.look.borderWidth.left : 0
        border.color: border.look.borderColor || "transparent"
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: border.pad.left
        anchors.topMargin: border.pad.top
        anchors.rightMargin: border.pad.right
        anchors.bottomMargin: border.pad.bottom
    }
    // One 1.4 s cycle, always forwards: opacity 0 at the start, 1 at 45 %, 0 at the end.
    SequentialAnimation on pulseOpacity {
        running: border.pulsing
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 630 }
        NumberAnimation { from: 1; to: 0; duration: 770 }
    }
}
