import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// The theme's scroll bar: the stock bar's keys, clicks, drags and policies, drawn for the dark window. A slim
// rounded thumb in a muted grey-blue that brightens while the pointer is on the bar and again while it is
// pressed, on a transparent track. The thumb is 8 units wide inside the scaled content, so the interface scale
// widens it with the rest of the view; however long the content, the thumb stays 24 units long or more.
B.ScrollBar {
    id: bar

    // Units of the scaled content (device-independent pixels at 100 %). A bar that takes no input (touch
    // screens, interactive: false) shows a thin line only, as the stock bar does.
    readonly property real thumbThickness: interactive ? 8 : 3
    readonly property real minimumThumbLength: 24
    readonly property color thumbColor: pressed ? Theme.scrollThumbPressedBrush
                                                : (hovered ? Theme.scrollThumbHoverBrush : Theme.scrollThumbBrush)

    padding: 2
    minimumSize: {
        const length = orientation === Qt.Horizontal ? width : height
        return length > 0 ? Math.min(1, minimumThumbLength / length) : 0
    }

    background: null

    contentItem: Rectangle {
        objectName: "ScrollThumb"
        implicitWidth: bar.thumbThickness
        implicitHeight: bar.thumbThickness
        radius: Math.min(width, height) / 2
        color: bar.thumbColor
        opacity: 0.0

        // As the stock bar: drawn while it is always on, or while it is in use and there is something to
        // scroll; it fades out a moment after the use ends.
        states: State {
            name: "active"
            when: bar.policy === B.ScrollBar.AlwaysOn || (bar.active && bar.size < 1.0)
            PropertyChanges { bar.contentItem.opacity: 1.0 }
        }
        transitions: Transition {
            from: "active"
            SequentialAnimation {
                PauseAnimation { duration: 450 }
                NumberAnimation { target: bar.contentItem; duration: 200; property: "opacity"; to: 0.0 }
            }
        }
    }
}
