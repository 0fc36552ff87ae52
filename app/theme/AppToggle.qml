import QtQuick
import Vantorel.Theme

// A toggle button: the theme's toggle-button rules; checkable unless the caller draws its checked state
// from a flag (set checkable: false and bind checked).
AppButton {
    styleKind: "toggle"
    checkable: true
    Accessible.checkable: true
    Accessible.checked: checked
}
