import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.ViewModels

// The Upload surface: six rows (heading, account card, tags, bulk card, session grid, footer), shown while the
// main view model is on the Upload switch. The account card and the tags row are in place; the other rows
// are filled by the upload tab.
GridLayout {
    id: surface

    required property MainViewModel viewModel

    visible: viewModel.isUploadSurface
    columns: 1
    rowSpacing: 0
    columnSpacing: 0

    // Row 0: the heading.
    Item { Layout.row: 0; Layout.fillWidth: true; implicitHeight: 0 }

    AccountCard {
        objectName: "accountCard"
        Layout.row: 1
        Layout.fillWidth: true
        Layout.bottomMargin: 10
        publish: surface.viewModel.publish
    }

    UploadTagsRow {
        objectName: "tagsRow"
        Layout.row: 2
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        publish: surface.viewModel.publish
    }

    // Rows 3 to 5: the bulk card, the session grid (which takes the remaining height) and the footer.
    Item { Layout.row: 4; Layout.fillWidth: true; Layout.fillHeight: true }
}
