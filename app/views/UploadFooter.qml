import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The Upload surface's footer: the upload button (and the confirm-all button while sky matches wait), the tick
// buttons, the preview, Regroup, the upload status line and the summary.
RowLayout {
    id: footer
    required property var batch
    property var viewModel: null
    spacing: 0

    Row {
        spacing: 8
        Layout.alignment: Qt.AlignVCenter
        CommandButton {
            objectName: "uploadButton"
            classes: ["accent"]
            width: Math.max(180, implicitWidth)
            text: footer.batch ? footer.batch.uploadButtonText : ""
            command: footer.batch ? footer.batch.uploadReadyCommand : null
        }
        CommandButton {
            objectName: "confirmAllButton"
            visible: footer.batch ? footer.batch.hasProjectsToConfirm : false
            text: footer.batch ? footer.batch.confirmProjectsText : ""
            tip: "Accept every project matched by sky position (the ✓ on each row); remembered for future scans"
            command: footer.batch ? footer.batch.confirmAllProjectsCommand : null
        }
    }
    CommandButton {
        objectName: "tickAll"
        Layout.leftMargin: 8
        text: "Tick all"
        tip: "Tick every row for upload"
        command: footer.batch ? footer.batch.includeAllCommand : null
    }
    CommandButton {
        objectName: "untickAll"
        Layout.leftMargin: 6
        text: "Untick all"
        tip: "Untick every row, then tick just the ones to upload"
        command: footer.batch ? footer.batch.includeNoneCommand : null
    }
    CommandButton {
        objectName: "previewUpload"
        Layout.leftMargin: 6
        text: "What gets sent…"
        tip: "See exactly what uploading the selected row (or the first ready one) sends to Vantorel"
        command: footer.viewModel ? footer.viewModel.previewUploadCommand : null
    }
    CommandButton {
        objectName: "regroup"
        Layout.leftMargin: 6
        text: "Regroup"
        tip: "Rebuild the groups from the scanned frames and match them to your locations and equipment again - your picks and merges are kept"
        command: footer.batch ? footer.batch.rescanCommand : null
    }
    AppText {
        objectName: "uploadStatus"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.alignment: Qt.AlignVCenter
        wrapMode: Text.WordWrap
        color: "#FFC9D3DD"
        text: footer.batch ? footer.batch.uploadStatus : ""
    }
    AppText {
        objectName: "batchSummary"
        Layout.alignment: Qt.AlignVCenter
        classes: ["muted"]
        text: footer.batch ? footer.batch.summary : ""
    }
}
