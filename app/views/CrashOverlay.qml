import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The crash card: what happened, where the report was saved (selectable, so the path can be copied), and the
// buttons to close, open the reports' folder or copy the report. It lies over every other overlay.
ModalOverlay {
    id: overlay
    objectName: "CrashOverlay"

    property var vm: null
    // The view's code-behind, which copies the report and says what the copy button reads.
    property var controller: null

    shown: vm ? vm.crashVisible === true : false

    Card {
        objectName: "CrashCard"
        anchors.centerIn: parent
        width: 500
        height: content.implicitHeight + 44

        ColumnLayout {
            id: content
            x: 24
            y: 22
            width: parent.width - 48
            spacing: 14

            AppText {
                objectName: "CrashTitle"
                Layout.fillWidth: true
                text: overlay.vm ? (overlay.vm.crashTitle || "") : ""
                font.pointSize: Theme.points(18)
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "CrashMessage"
                Layout.fillWidth: true
                text: overlay.vm ? (overlay.vm.crashMessage || "") : ""
                color: "#FFC9D3DD"
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: 20
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                AppText { text: "Report"; classes: ["label"] }
                TextEdit {
                    id: reportPath
                    objectName: "CrashReportPath"
                    readonly property var look: Styles.textLook(["muted"])
                    Layout.fillWidth: true
                    text: overlay.vm ? (overlay.vm.crashReportPath || "") : ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: look.textColor
                    selectionColor: Theme.accentBrush
                    selectedTextColor: "#FFFFFFFF"
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(12)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 4
                spacing: 8
                CommandButton {
                    objectName: "CloseCrashButton"
                    text: "Close"
                    command: overlay.vm ? overlay.vm.closeCrashCommand : null
                }
                CommandButton {
                    objectName: "OpenCrashFolderButton"
                    text: "Open folder"
                    command: overlay.vm ? overlay.vm.openCrashFolderCommand : null
                }
                AppButton {
                    objectName: "CopyCrashButton"
                    classes: ["accent"]
                    text: overlay.controller ? overlay.controller.copyButtonText : "Copy report"
                    Accessible.role: Accessible.Button
                    Accessible.onPressAction: if (overlay.controller) overlay.controller.onCopyCrashReport()
                    onClicked: if (overlay.controller) overlay.controller.onCopyCrashReport()
                }
            }
        }
    }
}
