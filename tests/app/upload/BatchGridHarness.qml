import QtQuick
import Vantorel.Theme
import Vantorel.Views

// The Upload tab's session grid alone in a window.
Window {
    id: root
    width: 1500
    height: 600
    visible: true
    color: Theme.appBgBrush
    required property QtObject batch
    property bool signedIn: false
    property int selectionChanges: 0

    BatchGrid {
        anchors.fill: parent
        batch: root.batch
        signedIn: root.signedIn
        onRowSelectionChanged: root.selectionChanges++
    }
}
