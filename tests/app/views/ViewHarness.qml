import QtQuick
import Vantorel.Theme
import Vantorel.Views

// The main view in a window at an interface scale, as the main window shows it.
Window {
    id: root
    width: 1280
    height: 800
    visible: true
    color: Theme.appBgBrush
    property real uiScale: 1.0
    property alias viewModel: standIn
    StandInViewModel { id: standIn; uiScale: root.uiScale }
    Item {
        id: scaler
        objectName: "Scaler"
        width: root.width / root.uiScale
        height: root.height / root.uiScale
        transform: Scale { xScale: root.uiScale; yScale: root.uiScale }
        MainView {
            anchors.fill: parent
            viewModel: standIn
        }
    }
}
