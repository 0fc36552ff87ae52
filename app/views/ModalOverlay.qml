import QtQuick

// A full-view modal overlay: a dimmed backdrop over the whole view with its card centred on it. While shown, the
// backdrop takes every pointer event that the card's controls do not (hover, every button, the wheel), so
// nothing beneath reacts. Presses that reach the backdrop, on the dark area or on the card's plain parts, are
// announced by backdropPressed; most overlays ignore them.
Item {
    id: overlay

    property bool shown: false
    property color backdropColor: "#B0000000"
    // The card: its children are placed in the overlay's full area, so a card centres itself with
    // anchors.centerIn: parent.
    default property alias content: holder.data

    signal backdropPressed()

    anchors.fill: parent
    visible: shown

    Rectangle {
        objectName: "Backdrop"
        anchors.fill: parent
        color: overlay.backdropColor
    }
    MouseArea {
        objectName: "BackdropInput"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        preventStealing: true
        onPressed: (mouse) => {
            mouse.accepted = true
            overlay.backdropPressed()
        }
        onWheel: (wheel) => { wheel.accepted = true }
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
