import QtQuick
import Vantorel.Theme

// A themed button that runs a view-model command: disabled while the command may not run or is not there yet.
AppButton {
    id: button
    property var command: null
    enabled: command !== null && command !== undefined && command.canExecute === true
    onClicked: if (enabled) command.execute()
    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (enabled) command.execute()
}
