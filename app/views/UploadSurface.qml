import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.Grid

// The Upload surface: six rows (heading, account card, tags, bulk card, session grid, footer) over the main
// view model's upload tab (`batch`) and account (`publish`).
GridLayout {
    id: surface

    required property var viewModel
    // The main view's code-behind: it takes the grid's selection.
    property var controller: null
    readonly property var publish: viewModel && viewModel.publish ? viewModel.publish : null
    readonly property var batch: viewModel && viewModel.batch ? viewModel.batch : null

    columns: 1
    rowSpacing: 0
    columnSpacing: 0

    // Row 0: the heading.
    UploadHeading {
        objectName: "uploadHeading"
        Layout.row: 0
        Layout.fillWidth: true
        Layout.bottomMargin: 10
        batch: surface.batch
    }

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

    // Row 3: the bulk card.
    UploadBulkCard {
        objectName: "uploadBulkCard"
        Layout.row: 3
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        batch: surface.batch
        viewModel: surface.viewModel
        publish: surface.publish
    }

    // Row 4: the session grid, taking the height the other rows leave.
    BatchGrid {
        id: batchGrid
        Layout.row: 4
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.bottomMargin: 8
        batch: surface.batch
        signedIn: surface.publish ? surface.publish.isSignedIn === true : false
        createCommand: surface.batch && surface.batch.createRecordsCommand !== undefined
                       ? surface.batch.createRecordsCommand : null
        onRowSelectionChanged: {
            if (surface.controller)
                surface.controller.onBatchSelectionChanged(GridSelection.selectedRowObjects(batchGrid.selection))
        }
    }

    // Row 5: the footer.
    UploadFooter {
        objectName: "uploadFooter"
        Layout.row: 5
        Layout.fillWidth: true
        batch: surface.batch
        viewModel: surface.viewModel
    }
}
