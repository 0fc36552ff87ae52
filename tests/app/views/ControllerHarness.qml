import QtQuick
import Vantorel.Theme
import Vantorel.Grid
import Vantorel.Views

// The main view with a stand-in view model.
Window {
    id: root
    width: 1280
    height: 800
    visible: true
    required property QtObject rows
    property alias viewModel: standIn
    property alias mainView: mainView
    StandInViewModel { id: standIn; rows: root.rows }
    MainView {
        id: mainView
        anchors.fill: parent
        viewModel: standIn
    }
}
