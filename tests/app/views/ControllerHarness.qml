import QtQuick
import Vantorel.Theme
import Vantorel.Grid
import Vantorel.Views

// The main view with a stand-in view model, plus a stand-in Upload grid named as the real one will be.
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
    DataGrid {
        objectName: "BatchGrid"
        parent: mainView
        x: 0; y: 300; width: 600; height: 200
        adapter: GridTableModel { source: root.rows; columnSet: "frames" }
    }
}
