import QtQuick
import Vantorel.Theme
import Vantorel.Views

// The main view over a real main view model, in a window the size of the main window.
Window {
    id: root
    width: 1280
    height: 800
    visible: true
    color: Theme.appBgBrush
    required property QtObject viewModel
    MainView {
        anchors.fill: parent
        viewModel: root.viewModel
    }
}
