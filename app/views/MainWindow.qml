import QtQuick
import QtQuick.Window
import Vantorel.ViewModels
import Vantorel.Views

// The one top-level window. Its content is drawn at the UI scale: the Scaler lays the main view out at the
// window's size divided by the scale and scales it back up, so a larger scale leaves less room for the view.
Window {
    id: root

    required property MainViewModel viewModel

    title: "Vantorel Uploader"
    width: 1280
    height: 800
    minimumWidth: 900
    minimumHeight: 560
    color: "#0D1117"

    Item {
        id: scaler
        objectName: "Scaler"

        // Set by the window's C++ side from the view model's UiScale.
        property real uiScale: 1.0

        width: root.width / uiScale
        height: root.height / uiScale
        transform: Scale {
            xScale: scaler.uiScale
            yScale: scaler.uiScale
        }

        MainView {
            anchors.fill: parent
            viewModel: root.viewModel
        }
    }
}
