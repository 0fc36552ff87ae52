import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// A text box: dark field, thin border, rounded corners; the border turns accent while it has focus.
B.TextField {
    id: field
    property var classes: []
    readonly property var look: Styles.look("textbox", classes, enabled ? 0 : Styles.Disabled)
    leftPadding: look.padding.left
    rightPadding: look.padding.right
    topPadding: look.padding.top
    bottomPadding: look.padding.bottom
    implicitHeight: Math.max(look.minHeight || 0, contentHeight + topPadding + bottomPadding)
    verticalAlignment: TextInput.AlignVCenter
    color: look.textColor
    placeholderTextColor: Theme.textMutedBrush
    selectionColor: "#FF3A2F5C"
    selectedTextColor: Theme.textPrimaryBrush
    font.family: Theme.fontFamily
    font.pointSize: Theme.points(look.fontSize)
    Accessible.name: placeholderText
    background: Rectangle {
        color: field.look.background
        radius: field.look.radius
        border.width: field.look.borderWidth.left
        border.color: field.activeFocus ? Theme.accentBrush : field.look.borderColor
    }
}
