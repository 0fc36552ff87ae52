import QtQuick
import Vantorel.Theme
import Vantorel.Views

// The Upload surface's bulk card alone in a window, over an upload view model, the main view model (or none) and
// the account's lists.
Window {
    id: root
    width: 1200
    height: 160
    visible: true
    color: Theme.appBgBrush
    required property QtObject batch
    property var viewModel: null
    property var publish: null

    UploadBulkCard {
        x: 14
        y: 10
        width: root.width - 28
        batch: root.batch
        viewModel: root.viewModel
        publish: root.publish
    }
}
