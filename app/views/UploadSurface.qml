import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The Upload surface: six rows (heading, account card, tags, bulk card, session grid, footer). The account card
// and the tags row are in place; the other rows are filled by the upload tab.
GridLayout {
    id: surface

    required property var viewModel
    readonly property var publish: viewModel && viewModel.publish ? viewModel.publish : null

    columns: 1
    rowSpacing: 0
    columnSpacing: 0

    // Row 0: the heading.
    Item { Layout.row: 0; Layout.fillWidth: true; implicitHeight: 0 }

    // Rows 1 and 2: the account card and the tags row, made once the account view model is there.
    Loader {
        Layout.row: 1
        Layout.fillWidth: true
        Layout.bottomMargin: 10
        active: surface.publish !== null
        sourceComponent: AccountCard {
            objectName: "accountCard"
            publish: surface.publish
        }
    }
    Loader {
        Layout.row: 2
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        active: surface.publish !== null
        sourceComponent: UploadTagsRow {
            objectName: "tagsRow"
            publish: surface.publish
        }
    }

    // Rows 3 to 5: the bulk card, the session grid (which takes the remaining height) and the footer.
    Item { Layout.row: 4; Layout.fillWidth: true; Layout.fillHeight: true }
}
