import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The add-multiple-folders overlay: a dimmed backdrop and a card with the root folder, a word filter, the folders
// under the root that hold frames (ticked to be added) and the summary of the ticks. Every binding is on the
// folder picker; choosing the root, the focus and the keys are the main view's code-behind.
Item {
    id: overlay
    objectName: "FolderPickerOverlay"

    // The main view model's folder picker.
    required property var picker
    // The main view's code-behind (its choose-root handler and path shortening).
    required property var controller
    // The overlay holds the keyboard focus as it opens; the code-behind moves it to the list, or to the filter
    // box when the list is empty, once the listing has ended.
    readonly property Item initialFocus: overlay

    anchors.fill: parent

    Rectangle {
        objectName: "FolderPickerBackdrop"
        anchors.fill: parent
        color: "#B0000000"
    }

    Card {
        id: card
        objectName: "FolderPickerCard"
        width: 640
        height: 560
        anchors.centerIn: parent

        ColumnLayout {
            x: 20
            y: 20
            width: card.width - 40
            height: card.height - 40
            spacing: 12

            AppText {
                text: "Add multiple folders"
                font.pointSize: Theme.points(15)
                font.weight: 700
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                AppText {
                    text: "ROOT"
                    classes: ["label"]
                    Layout.alignment: Qt.AlignVCenter
                    Layout.rightMargin: 10
                }
                AppText {
                    id: rootText
                    objectName: "FolderPickerRoot"
                    readonly property string path: overlay.picker ? overlay.picker.rootPath : ""
                    Layout.fillWidth: true
                    Layout.preferredWidth: 100 // the rest of the line, whatever the path's length
                    Layout.alignment: Qt.AlignVCenter
                    text: overlay.controller ? overlay.controller.elidePath(path, font, width) : path
                    maximumLineCount: 1
                    HoverHandler { id: rootHover }
                    AppToolTip {
                        objectName: "FolderPickerRootTip"
                        text: rootText.path
                        visible: rootHover.hovered && rootText.path !== ""
                    }
                }
                AppButton {
                    objectName: "FolderPickerChooseRoot"
                    Layout.leftMargin: 8
                    text: "Choose root\u2026"
                    onClicked: overlay.controller.onChooseMultiRoot()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                AppTextField {
                    id: filterBox
                    objectName: "FolderPickerFilter"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(30, contentHeight + topPadding + bottomPadding)
                    placeholderText: "Filter, e.g. M31  or  2026-09"
                    text: overlay.picker ? overlay.picker.filter : ""
                    onTextEdited: overlay.picker.filter = text
                }
                AppButton {
                    objectName: "FolderPickerTickShown"
                    Layout.leftMargin: 8
                    text: "Tick shown"
                    onClicked: overlay.picker.selectShownCommand.executeWith("all")
                }
                AppButton {
                    objectName: "FolderPickerClearShown"
                    Layout.leftMargin: 6
                    text: "Clear shown"
                    onClicked: overlay.picker.selectShownCommand.executeWith("none")
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "transparent"
                border.color: "#FF1B212B"
                border.width: 1
                radius: 6

                FolderPickerList {
                    id: folderList
                    anchors.fill: parent
                    anchors.margins: 1
                    folders: overlay.picker ? overlay.picker.folders : null
                }
                AppText {
                    objectName: "FolderPickerMessage"
                    readonly property string message: overlay.picker ? (overlay.picker.message || "") : ""
                    anchors.fill: parent
                    anchors.margins: 20
                    classes: ["muted"]
                    text: message
                    visible: message !== ""
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Column {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 100
                    Layout.alignment: Qt.AlignVCenter
                    AppText {
                        objectName: "FolderPickerSummary"
                        width: parent.width
                        classes: ["muted"]
                        text: overlay.picker ? overlay.picker.selectionSummary : ""
                        elide: Text.ElideRight
                    }
                    AppText {
                        width: parent.width
                        classes: ["muted"]
                        font.pointSize: Theme.points(11)
                        text: "\u2191/\u2193 move \u00B7 Shift extends \u00B7 Space ticks \u00B7 Enter adds \u00B7 Esc closes"
                        elide: Text.ElideRight
                    }
                }
                AppButton {
                    objectName: "FolderPickerCancel"
                    text: "Cancel"
                    onClicked: overlay.picker.cancelCommand.execute()
                }
                AppButton {
                    objectName: "FolderPickerAccept"
                    Layout.leftMargin: 8
                    classes: ["accent"]
                    text: "Add folders"
                    enabled: overlay.picker ? overlay.picker.hasSelection === true : false
                    onClicked: overlay.picker.acceptCommand.execute()
                }
            }
        }
    }
}
