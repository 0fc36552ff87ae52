import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Vantorel.Theme
import Vantorel.Views

// The one view of the main window: toolbar, progress line, banners, the frames or upload surface with the
// getting-started column, the status bar, and the overlays on top in their stacking order.
FocusScope {
    id: view
    objectName: "MainView"

    required property var viewModel
    readonly property var vm: viewModel
    readonly property alias controller: code

    focus: true
    activeFocusOnTab: true

    Binding { target: Theme; property: "uiScale"; value: view.vm && view.vm.uiScale > 0 ? view.vm.uiScale : 1 }

    MainViewController {
        id: code
        view: view
        viewModel: view.vm
        onCloseRecentFlyout: recentFlyout.close()
    }

    Rectangle { anchors.fill: parent; color: Theme.appBgBrush }

    ColumnLayout {
        id: root
        anchors.fill: parent
        spacing: 0

        // ---- toolbar
        Rectangle {
            id: toolbar
            objectName: "Toolbar"
            Layout.fillWidth: true
            implicitHeight: toolbarRow.implicitHeight + 16
            color: "#FF0E131B"
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: "#FF1B212B"
            }
            GridLayout {
                id: toolbarRow
                anchors { fill: parent; leftMargin: 12; topMargin: 8; rightMargin: 12; bottomMargin: 8 }
                columnSpacing: 10
                rowSpacing: 8

                // The folder box takes what the other controls leave. Where that is less than it needs to stay
                // usable (900 px at 200 % leaves 450 units, about what the other controls take), the box gets a
                // line of its own above them rather than shrinking away.
                readonly property real folderBoxMinimum: folderBox.leftPadding + folderBox.rightPadding + 120
                readonly property real othersWidth: subfolders.implicitWidth + scanPair.Layout.preferredWidth
                                                    + clearButton.implicitWidth + surfaceSwitch.implicitWidth
                                                    + guideButton.implicitWidth + settingsButton.implicitWidth
                                                    + 6 * columnSpacing
                readonly property bool stacked: width < othersWidth + folderBoxMinimum

                AppTextField {
                    id: folderBox
                    objectName: "FolderBox"
                    Layout.row: 0
                    Layout.column: 0
                    Layout.columnSpan: toolbarRow.stacked ? 7 : 1
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 400 // the layout gives it the rest of the row
                    clip: true
                    text: view.vm ? view.vm.folderPath : ""
                    onTextEdited: view.vm.folderPath = text
                    placeholderText: "Folder of FITS or XISF frames - or several, separated by ;"
                    leftPadding: 10 + 16 + 2 + 6
                    rightPadding: folderTools.width + 3 + 6
                    Icon {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        pathData: Theme.iconFolder
                        color: Theme.textMutedBrush
                    }
                    Row {
                        id: folderTools
                        anchors { right: parent.right; rightMargin: 3; verticalCenter: parent.verticalCenter }
                        AppButton {
                            objectName: "BrowseButton"
                            classes: ["tool"]
                            iconPath: Theme.iconFolder
                            tip: "Choose a folder (Ctrl+O)"
                            onClicked: code.onBrowse()
                        }
                        AppButton {
                            id: recentButton
                            objectName: "RecentButton"
                            classes: ["tool"]
                            iconPath: Theme.iconRecent
                            tip: "Recent: the folders you scanned last"
                            onClicked: recentFlyout.opened ? recentFlyout.close() : recentFlyout.open()

                            B.Popup {
                                id: recentFlyout
                                objectName: "RecentFlyout"
                                // Right edges of button and flyout aligned. The popup lives outside the scaled
                                // content, so it grows with the scale from its top-left corner; a narrow window
                                // moves it right so that it stays on screen.
                                x: Math.max(recentButton.width - width,
                                            -recentButton.mapToItem(null, 0, 0).x / Theme.uiScale)
                                y: recentButton.height + 4
                                width: 420 + leftPadding + rightPadding
                                padding: 8
                                scale: Theme.uiScale
                                transformOrigin: B.Popup.TopLeft
                                onAboutToShow: {
                                    x = Qt.binding(() => Math.max(recentButton.width - width,
                                                                  -recentButton.mapToItem(null, 0, 0).x / Theme.uiScale))
                                    code.onRecentOpening()
                                }
                                background: Rectangle {
                                    color: "#FF141A23"
                                    border.color: "#FF2A3340"
                                    radius: 8
                                }
                                contentItem: Column {
                                    spacing: 4
                                    width: 420
                                    AppText {
                                        text: "Recent"
                                        classes: ["label"]
                                        leftPadding: 10
                                        bottomPadding: 2
                                    }
                                    AppText {
                                        objectName: "RecentEmptyHint"
                                        text: "Folders you scan appear here."
                                        classes: ["muted"]
                                        visible: !(view.vm && view.vm.hasRecentFolders)
                                        leftPadding: 10
                                    }
                                    Repeater {
                                        model: view.vm && view.vm.recentFolders ? view.vm.recentFolders : []
                                        RowLayout {
                                            id: entry
                                            // A RecentFolderItem from the view model's list (its "item" role).
                                            readonly property var modelData: model.item !== undefined ? model.item
                                                                                                    : model.modelData
                                            width: 420
                                            AppButton {
                                                objectName: "RecentEntry"
                                                classes: ["recent"]
                                                Layout.fillWidth: true
                                                horizontalAlignment: Qt.AlignLeft
                                                tip: entry.modelData.tip || ""
                                                Accessible.name: entry.modelData.title || ""
                                                onClicked: code.onRecentPicked(entry.modelData)
                                                contentItem: Column {
                                                    spacing: 1
                                                    AppText {
                                                        width: parent.width
                                                        text: entry.modelData.title || ""
                                                        font.pointSize: Theme.points(13)
                                                        font.weight: 600
                                                        elide: Text.ElideRight
                                                    }
                                                    AppText {
                                                        id: locationText
                                                        width: parent.width
                                                        classes: ["muted"]
                                                        text: code.elidePath(entry.modelData.location || "", font, width)
                                                    }
                                                    AppText {
                                                        width: parent.width
                                                        classes: ["muted"]
                                                        text: entry.modelData.detail || ""
                                                        elide: Text.ElideRight
                                                    }
                                                }
                                            }
                                            AppButton {
                                                classes: ["tool"]
                                                Layout.alignment: Qt.AlignVCenter
                                                iconPath: Theme.iconCross
                                                iconSize: 11
                                                tip: "Remove from this list (the folder is not touched)"
                                                Accessible.name: "Remove"
                                                onClicked: code.onRecentForget(entry.modelData)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        AppButton {
                            objectName: "AddMultipleButton"
                            classes: ["tool"]
                            iconPath: Theme.iconTickList
                            tip: "Add multiple folders: pick a root and tick the sessions under it"
                            onClicked: code.onAddMultiple()
                        }
                    }
                }

                // Holds the controls to the right when the folder box has a line of its own.
                Item {
                    visible: toolbarRow.stacked
                    Layout.row: 1
                    Layout.column: 0
                    Layout.fillWidth: true
                }

                AppToggle {
                    id: subfolders
                    objectName: "SubfoldersToggle"
                    classes: ["seg"]
                    Layout.row: toolbarRow.stacked ? 1 : 0
                    Layout.column: 1
                    Layout.alignment: Qt.AlignVCenter
                    implicitHeight: 34
                    leftPadding: 9
                    rightPadding: 9
                    topPadding: 0
                    bottomPadding: 0
                    iconPath: Theme.iconSubfolders
                    checked: view.vm ? view.vm.scanSubfolders : false
                    tip: "Subfolders: also scan the folders inside the chosen ones (on when highlighted)"
                    Accessible.name: "Subfolders"
                    onToggled: {
                        view.vm.scanSubfolders = checked
                        checked = Qt.binding(() => view.vm ? view.vm.scanSubfolders : false)
                    }
                }

                Item {
                    id: scanPair
                    Layout.row: toolbarRow.stacked ? 1 : 0
                    Layout.column: 2
                    Layout.minimumWidth: 112
                    // As wide as the button shown needs: after a scan the Scan button's width comes back,
                    // not the width of the hidden "Cancel 100%".
                    Layout.preferredWidth: Math.max(112, (cancelButton.visible ? cancelButton : scanButton).implicitWidth)
                    Layout.alignment: Qt.AlignVCenter
                    implicitHeight: 34
                    AppButton {
                        id: scanButton
                        objectName: "ScanButton"
                        anchors.fill: parent
                        classes: ["accent"]
                        visible: !(view.vm && view.vm.isRunning)
                        text: "Scan"
                        iconPath: Theme.fillIconPlay
                        iconFilled: true
                        iconSize: 13
                        enabled: view.vm && view.vm.scanCommand ? view.vm.scanCommand.canExecute : false
                        tip: "Scan the folders and measure the frames (Ctrl+Enter)"
                        onClicked: view.vm.scanCommand.execute()
                    }
                    AppButton {
                        id: cancelButton
                        objectName: "CancelButton"
                        anchors.fill: parent
                        classes: ["stop"]
                        visible: view.vm ? view.vm.isRunning === true : false
                        enabled: !(view.vm && view.vm.isCancelling)
                        readonly property bool cancelling: view.vm ? view.vm.isCancelling === true : false
                        text: cancelling ? "Stopping\u2026" : "Cancel " + code.percentText(view.vm ? view.vm.progress : 0)
                        tip: "Stop scanning and keep the frames measured so far (Esc)"
                        onClicked: view.vm.cancelCommand.execute()
                        contentItem: Item {
                            implicitWidth: running.implicitWidth
                            implicitHeight: running.implicitHeight
                            Row {
                                id: running
                                anchors.centerIn: parent
                                spacing: 7
                                visible: !cancelButton.cancelling
                                Icon {
                                    width: 12
                                    height: 12
                                    pathData: Theme.fillIconStop
                                    filled: true
                                    color: cancelButton.textColor
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: "Cancel"
                                    font: cancelButton.font
                                    color: cancelButton.textColor
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    objectName: "CancelPercent"
                                    text: code.percentText(view.vm ? view.vm.progress : 0)
                                    font.family: Theme.fontFamily
                                    font.pointSize: cancelButton.font.pointSize
                                    font.weight: Font.Normal
                                    opacity: 0.8
                                    color: cancelButton.textColor
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: cancelButton.cancelling
                                text: "Stopping\u2026"
                                font: cancelButton.font
                                color: cancelButton.textColor
                            }
                        }
                    }
                }

                AppButton {
                    id: clearButton
                    objectName: "ClearButton"
                    classes: ["tool"]
                    Layout.row: toolbarRow.stacked ? 1 : 0
                    Layout.column: 3
                    Layout.alignment: Qt.AlignVCenter
                    iconPath: Theme.iconClear
                    tip: "Clear the table - scans add up until you do"
                    Accessible.name: "Clear"
                    onClicked: view.vm.clearScanCommand.execute()
                }

                StyledBorder {
                    id: surfaceSwitch
                    classes: ["segment"]
                    Layout.row: toolbarRow.stacked ? 1 : 0
                    Layout.column: 4
                    Layout.alignment: Qt.AlignVCenter
                    Row {
                        spacing: 2
                        AppToggle {
                            objectName: "SessionsSwitch"
                            classes: ["seg"]
                            checkable: false
                            text: "Sessions"
                            checked: view.vm ? view.vm.isFramesSurface === true : true
                            tip: "What the scan found: each target's nights and filters, or every frame"
                            onClicked: view.vm.showFramesCommand.execute()
                        }
                        AppToggle {
                            objectName: "UploadSwitch"
                            classes: ["seg"]
                            checkable: false
                            text: "Upload"
                            checked: view.vm ? view.vm.isUploadSurface === true : false
                            tip: "Match the scanned sessions to your Vantorel locations and equipment, and upload them"
                            onClicked: view.vm.showUploadCommand.execute()
                        }
                    }
                }

                AppButton {
                    id: guideButton
                    objectName: "GuideButton"
                    classes: ["tool"]
                    Layout.row: toolbarRow.stacked ? 1 : 0
                    Layout.column: 5
                    Layout.alignment: Qt.AlignVCenter
                    text: "?"
                    font.pointSize: Theme.points(14)
                    font.weight: 700
                    tip: "Getting started: the steps from a folder of frames to an upload (F1)"
                    Accessible.name: "Getting started"
                    onClicked: view.vm.toggleGuideCommand.execute()
                }

                AppButton {
                    id: settingsButton
                    objectName: "SettingsButton"
                    classes: ["tool"]
                    Layout.row: toolbarRow.stacked ? 1 : 0
                    Layout.column: 6
                    Layout.alignment: Qt.AlignVCenter
                    iconPath: Theme.iconScreening
                    tip: "Settings"
                    Accessible.name: "Settings"
                    onClicked: view.vm.openSettingsCommand.execute()
                }
            }
        }

        // ---- body: banners over the surfaces and the getting-started column
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Banner {
                objectName: "NewFoldersBanner"
                Layout.fillWidth: true
                visible: view.vm ? view.vm.hasNewFolders === true : false
                text: view.vm ? view.vm.newFoldersText : ""
                AppButton {
                    text: "Scan them"
                    classes: ["accent"]
                    tip: "Scan just the folders that gained frames"
                    onClicked: view.vm.scanNewFoldersCommand.execute()
                }
                AppButton {
                    text: "Not now"
                    onClicked: view.vm.dismissNewFoldersCommand.execute()
                }
            }
            Banner {
                id: sessionFilesBanner
                objectName: "SessionFilesBanner"
                Layout.fillWidth: true
                wrap: true
                readonly property bool asking: view.vm ? view.vm.isAskingSessionFiles === true : false
                visible: view.vm ? view.vm.hasSessionFilesText === true : false
                text: view.vm ? view.vm.sessionFilesText : ""
                AppButton {
                    text: "Choose folder\u2026"
                    classes: ["accent"]
                    visible: sessionFilesBanner.asking
                    tip: "The folder NINA saved the session to, with ImageMetaData.json and WeatherData.json"
                    onClicked: view.vm.chooseSessionFilesCommand.execute()
                }
                AppButton {
                    text: "Change\u2026"
                    visible: !sessionFilesBanner.asking
                    tip: "Use the session files from another folder"
                    onClicked: view.vm.chooseSessionFilesCommand.execute()
                }
                AppButton {
                    text: "No"
                    visible: sessionFilesBanner.asking
                    tip: "Upload without them this time"
                    onClicked: view.vm.dismissSessionFilesCommand.execute()
                }
                AppButton {
                    text: "OK"
                    visible: !sessionFilesBanner.asking
                    onClicked: view.vm.dismissSessionFilesCommand.execute()
                }
                AppButton {
                    text: "Don't ask again"
                    classes: ["link"]
                    Layout.alignment: Qt.AlignVCenter
                    visible: sessionFilesBanner.asking
                    tip: "For archives without NINA; Settings turns the question back on"
                    onClicked: view.vm.neverAskSessionFilesCommand.execute()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    FramesSurface {
                        objectName: "FramesSurface"
                        anchors.fill: parent
                        visible: view.vm ? view.vm.isFramesSurface === true : true
                        vm: view.vm
                        controller: code
                    }
                    // Slot: the upload surface with the account card.
                    Item {
                        objectName: "UploadSurfaceSlot"
                        anchors.fill: parent
                        visible: view.vm ? view.vm.isUploadSurface === true : false
                        UploadSurface {
                            objectName: "UploadSurface"
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            anchors.topMargin: 10
                            anchors.bottomMargin: 10
                            viewModel: view.vm
                            controller: code
                        }
                    }
                }
                // Slot: the getting-started column.
                Item {
                    objectName: "GuideColumnSlot"
                    Layout.fillHeight: true
                    Layout.preferredWidth: 340
                    Layout.topMargin: 10
                    Layout.rightMargin: 14
                    Layout.bottomMargin: 10
                    visible: view.vm ? (view.vm.guideVisible === true && view.vm.guideCollapsed !== true) : false
                    GuidePanel { anchors.fill: parent; vm: view.vm }
                }
            }
        }

        // ---- status bar
        Rectangle {
            objectName: "StatusBar"
            Layout.fillWidth: true
            implicitHeight: statusRow.implicitHeight + 14
            color: "#FF0E131B"
            Rectangle {
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: 1
                color: "#FF1B212B"
            }
            RowLayout {
                id: statusRow
                anchors { fill: parent; leftMargin: 12; topMargin: 7; rightMargin: 12; bottomMargin: 7 }
                spacing: 0
                AppText {
                    id: statusText
                    objectName: "StatusText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: view.vm ? view.vm.statusText : ""
                    color: view.vm && view.vm.statusBrush !== undefined ? view.vm.statusBrush : "#FFA9B4C0"
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    HoverHandler { id: statusHover }
                    AppToolTip {
                        objectName: "StatusToolTip"
                        text: statusText.text
                        visible: statusHover.hovered && statusText.text !== ""
                    }
                }
                AppText {
                    objectName: "AccountText"
                    Layout.leftMargin: 16
                    Layout.maximumWidth: 420
                    Layout.alignment: Qt.AlignVCenter
                    classes: ["muted"]
                    elide: Text.ElideRight
                    text: view.vm && view.vm.publish ? view.vm.publish.accountStatus : ""
                    visible: text !== ""
                }
                B.Button {
                    id: guidePill
                    objectName: "GuidePill"
                    Layout.leftMargin: 16
                    Layout.alignment: Qt.AlignVCenter
                    visible: view.vm ? (view.vm.guideVisible === true && view.vm.guideCollapsed === true) : false
                    leftPadding: 12; rightPadding: 12; topPadding: 3; bottomPadding: 3
                    Accessible.name: "Getting started"
                    onClicked: view.vm.collapseGuideCommand.execute()
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    AppToolTip {
                        text: "Show the Getting started steps (F1)"
                        visible: guidePill.hovered
                    }
                    background: Rectangle {
                        color: guidePill.hovered ? "#FF1B2330" : "#FF151B25"
                        border.color: "#FF2C3644"
                        border.width: 1
                        radius: 13
                    }
                    contentItem: Row {
                        spacing: 8
                        AppText { text: "Getting started"; font.weight: 600; font.pointSize: Theme.points(12) }
                        AppText {
                            classes: ["muted"]
                            font.pointSize: Theme.points(12)
                            text: view.vm ? (view.vm.guideProgress || "") : ""
                        }
                    }
                }
                Row {
                    Layout.leftMargin: 16
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 6
                    AppText {
                        text: "SCALE"
                        classes: ["label"]
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppComboBox {
                        id: scaleChooser
                        objectName: "ScaleChooser"
                        implicitWidth: 84
                        implicitHeight: 26
                        readonly property var scales: view.vm && view.vm.uiScaleOptions ? view.vm.uiScaleOptions : []
                        model: code.scaleTexts(scales)
                        currentIndex: {
                            const s = view.vm ? view.vm.uiScale : 1
                            for (let i = 0; i < scales.length; ++i)
                                if (Math.abs(scales[i] - s) < 1e-9)
                                    return i
                            return -1
                        }
                        tip: "Make the whole interface larger on a HiDPI screen"
                        // Written back only when the user picks, never when the list or the binding moves.
                        onActivated: (index) => { view.vm.uiScale = scales[index] }
                    }
                }
            }
        }
    }

    // ---- the progress line over the toolbar's bottom edge
    B.ProgressBar {
        objectName: "ProgressLine"
        x: 0
        y: toolbar.height - height
        width: view.width
        height: 2
        from: 0
        to: 100
        value: view.vm ? view.vm.progress : 0
        visible: view.vm ? view.vm.isRunning === true : false
        background: Item {}
        contentItem: Item {
            Rectangle {
                width: parent.width * (view.vm ? Math.max(0, Math.min(100, view.vm.progress)) / 100 : 0)
                height: parent.height
                color: Theme.accentBrush
            }
        }
    }

    // ---- overlay slots, later ones on top: the crash overlay covers everything
    OverlaySlot {
        objectName: "PreviewOverlaySlot"
        shown: view.vm ? view.vm.isPreviewVisible === true : false
        PreviewOverlay { vm: view.vm }
    }
    OverlaySlot {
        objectName: "SettingsOverlaySlot"
        shown: view.vm ? view.vm.isSettingsVisible === true : false
        SettingsOverlay { vm: view.vm }
    }
    OverlaySlot {
        objectName: "ConfirmOverlaySlot"
        shown: view.vm ? view.vm.isConfirmVisible === true : false
        ConfirmOverlay { vm: view.vm }
    }
    OverlaySlot {
        objectName: "NewLocationOverlaySlot"
        shown: view.vm && view.vm.batch ? view.vm.batch.isNewLocationVisible === true : false
        NewLocationOverlay { batch: view.vm && view.vm.batch ? view.vm.batch : null }
    }
    OverlaySlot {
        objectName: "FolderPickerOverlaySlot"
        shown: view.vm && view.vm.folderPicker ? view.vm.folderPicker.isVisible === true : false
        FolderPickerOverlay { picker: view.vm ? view.vm.folderPicker : null; controller: code }
    }
    OverlaySlot {
        objectName: "WelcomeOverlaySlot"
        shown: view.vm ? view.vm.welcomeVisible === true : false
        WelcomeOverlay { vm: view.vm; controller: code }
    }
    OverlaySlot {
        objectName: "CrashOverlaySlot"
        shown: view.vm ? view.vm.crashVisible === true : false
        CrashOverlay { vm: view.vm; controller: code }
    }
}
