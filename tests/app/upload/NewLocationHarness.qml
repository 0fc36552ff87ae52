import QtQuick
import Vantorel.Theme
import Vantorel.Views

// The new-location overlay in its slot over a coloured page that counts the clicks reaching it.
Window {
    id: root
    width: 1200
    height: 800
    visible: true
    color: "#FF2060A0"
    required property QtObject batch
    property int pageClicks: 0

    MouseArea {
        anchors.fill: parent
        onClicked: root.pageClicks++
    }
    OverlaySlot {
        objectName: "NewLocationOverlaySlot"
        shown: root.batch.isNewLocationVisible
        NewLocationOverlay { batch: root.batch }
    }
}
