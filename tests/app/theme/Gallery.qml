import QtQuick
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// Every button class in its normal and disabled state, every icon geometry and a scrolling list with the theme's
// scroll bar, for the gallery tests.
Window {
    id: root
    width: 900
    height: 700
    visible: true
    color: Theme.appBgBrush
    property real uiScale: 1.0
    Binding { target: Theme; property: "uiScale"; value: root.uiScale }

    readonly property var buttonClasses: ["plain", "accent", "danger", "stop", "tool", "link", "recent", "nextstep"]

    Column {
        x: 10; y: 10
        spacing: 6
        Repeater {
            model: root.buttonClasses
            Row {
                required property string modelData
                spacing: 10
                AppButton {
                    objectName: "button_" + parent.modelData
                    classes: parent.modelData === "plain" ? [] : [parent.modelData]
                    text: "Button"
                    width: 120
                }
                AppButton {
                    objectName: "button_" + parent.modelData + "_disabled"
                    classes: parent.modelData === "plain" ? [] : [parent.modelData]
                    text: "Button"
                    width: 120
                    enabled: false
                }
            }
        }
        Row {
            spacing: 10
            AppToggle { objectName: "toggle_seg"; classes: ["seg"]; text: "Sessions"; width: 120 }
            AppToggle { objectName: "toggle_seg_checked"; classes: ["seg"]; text: "Upload"; checked: true; width: 120 }
        }
        // The controls that take keyboard focus, in Tab order between two text boxes.
        Row {
            spacing: 10
            AppTextField { objectName: "focus_before"; placeholderText: "Before"; width: 90 }
            AppButton { objectName: "focus_button"; text: "Button"; width: 90 }
            AppToggle { objectName: "focus_toggle"; classes: ["seg"]; text: "Toggle"; width: 90 }
            AppCheckBox { objectName: "focus_checkbox"; text: "Check" }
            AppComboBox { objectName: "focus_combo"; model: ["First", "Second"]; width: 90 }
            AppTextField { objectName: "focus_after"; placeholderText: "After"; width: 90 }
        }
    }

    // The icons, 24 units apart, drawn at the interface scale from the top-left corner.
    Item {
        objectName: "icons"
        x: 400; y: 10
        scale: root.uiScale
        transformOrigin: Item.TopLeft
        Repeater {
            model: Object.keys(Theme.icons)
            Icon {
                required property string modelData
                required property int index
                objectName: "icon_" + modelData
                x: (index % 5) * 24
                y: Math.floor(index / 5) * 24
                pathData: Theme.icons[modelData]
                filled: modelData.indexOf("Fill") === 0
                color: "#FFE6EDF3"
            }
        }
    }

    // A list far taller than its view, its bar always drawn, at the interface scale from the top-left corner.
    Item {
        x: 600; y: 10
        scale: root.uiScale
        transformOrigin: Item.TopLeft
        Flickable {
            objectName: "scroll_list"
            width: 160
            height: 200
            contentHeight: 2000
            clip: true
            B.ScrollBar.vertical: AppScrollBar { objectName: "scroll_bar"; policy: B.ScrollBar.AlwaysOn }
        }
    }
}
