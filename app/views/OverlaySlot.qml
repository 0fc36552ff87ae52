import QtQuick
import Vantorel.Views

// A full-view slot for one overlay, shown while its view-model flag is set. Once the overlay's content is
// placed in it, its backdrop swallows pointer input (hover, every button, the wheel) so nothing below reacts.
// While it is the topmost overlay shown it holds the keyboard focus: opening moves the focus into it (to the
// overlay's `initialFocus` when it names one), Tab cycles through its own controls only, and closing gives the
// focus back to where it was.
Item {
    id: slot
    property bool shown: false
    default property alias content: holder.data
    readonly property bool hasContent: holder.children.length > 0
    readonly property bool isOverlaySlot: true
    // A slot declared after this one in the same parent is drawn over it.
    readonly property bool covered: {
        const siblings = slot.parent ? slot.parent.children : []
        let later = false
        for (let i = 0; i < siblings.length; ++i) {
            const sibling = siblings[i]
            if (sibling === slot)
                later = true
            else if (later && sibling.isOverlaySlot === true && sibling.shown === true)
                return true
        }
        return false
    }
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

    OverlayFocus {
        scope: slot
        fallback: slot.parent
        initialItem: slot.hasContent && holder.children[0].initialFocus !== undefined
                     ? holder.children[0].initialFocus : null
        shown: slot.shown && slot.hasContent
        covered: slot.covered
    }
}
