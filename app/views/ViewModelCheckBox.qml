import QtQuick
import Vantorel.Theme

// A themed check box whose tick is two-way bound to a bool property of a view model: the model's value is
// shown, and a click writes the new tick back (the model may refuse it; the box then shows the model's value).
AppCheckBox {
    id: box

    property QtObject target: null
    property string name: ""
    property string tip: ""

    function modelValue() { return target !== null && name !== "" ? target[name] === true : false }

    checked: modelValue()
    onToggled: {
        if (target !== null && name !== "")
            target[name] = checked
        checked = Qt.binding(modelValue)
    }
    Accessible.description: tip

    AppToolTip {
        text: box.tip
        visible: box.hovered && box.tip !== ""
    }
}
