import QtQuick

// A full-view slot for one overlay, shown while its view-model flag is set. Once the overlay's content is
// placed in it, its backdrop swallows pointer input (hover, every button, the wheel) so nothing below reacts.
Item {
    id: slot
    property bool shown: false
    default property alias content: holder.data
    readonly property bool hasContent: holder.children.length > 0
    anchors.fill: parent
    visible: shown
    MouseArea {
        anchors.fill: parent
        enabled: slot.hasContent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }
    Item { id: holder; anchors.fill: parent }
}
