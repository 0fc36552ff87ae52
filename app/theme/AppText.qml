import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// A text block with style classes ("muted", "label", "h1", "section", "metric", "warn").
B.Label {
    id: label
    property var classes: []
    readonly property var look: Styles.textLook(classes)
    color: look.textColor
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(look.fontSize)
    font.weight: Theme.weight(look.fontWeight)
    font.letterSpacing: look.letterSpacing || 0
    font.underline: look.underline === true
    // Small desktop text reads best hinted to the pixel grid.
    renderType: Text.NativeRendering
    Accessible.name: text
}
