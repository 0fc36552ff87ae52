import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// Tooltips live outside the scaled content, so each grows with the interface scale from its top-left corner.
B.ToolTip {
    id: tip
    delay: 600
    scale: Theme.uiScale
    transformOrigin: B.Popup.TopLeft
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(12)
    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Theme.textPrimaryBrush
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: "#FF1A2029"
        border.color: "#FF2A3340"
        radius: 6
    }
}
