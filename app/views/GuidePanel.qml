import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Vantorel.Theme

// The getting-started column: a card with the header (title, progress, fold and close buttons), the five
// steps of the guide and, once every step is done, a closing note. Scrolls when the window is short.
AppScrollView {
    id: panel
    objectName: "GuidePanel"

    required property var vm

    contentWidth: availableWidth
    B.ScrollBar.horizontal.policy: B.ScrollBar.AlwaysOff
    B.ScrollBar.vertical.policy: B.ScrollBar.AsNeeded
    clip: true

    Rectangle {
        id: card
        objectName: "GuideCard"
        width: panel.availableWidth
        implicitHeight: body.implicitHeight + 28
        color: Theme.panelBgBrush
        radius: 10
        border.width: 1
        border.color: "#FF2C3644"

        ColumnLayout {
            id: body
            anchors { left: parent.left; right: parent.right; top: parent.top }
            anchors { leftMargin: 16; rightMargin: 16; topMargin: 14 }
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Row {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 8
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Getting started"
                        font.pointSize: Theme.points(15)
                        font.weight: 700
                    }
                    AppText {
                        objectName: "GuideProgress"
                        anchors.verticalCenter: parent.verticalCenter
                        classes: ["muted"]
                        text: panel.vm ? (panel.vm.guideProgress || "") : ""
                    }
                }
                AppButton {
                    objectName: "GuideFoldButton"
                    Layout.alignment: Qt.AlignVCenter
                    classes: ["tool"]
                    text: "\u2013"
                    font.pointSize: Theme.points(14)
                    tip: "Fold into the status bar"
                    Accessible.name: "Fold"
                    Accessible.onPressAction: panel.vm.collapseGuideCommand.execute()
                    onClicked: panel.vm.collapseGuideCommand.execute()
                }
                AppButton {
                    objectName: "GuideCloseButton"
                    Layout.alignment: Qt.AlignVCenter
                    classes: ["tool"]
                    // The cross is drawn: the interface font has no such sign.
                    iconPath: Theme.iconCross
                    iconSize: 11
                    tip: "Close - the ? button (or F1) brings it back"
                    Accessible.name: "Close"
                    Accessible.onPressAction: panel.vm.closeGuideCommand.execute()
                    onClicked: panel.vm.closeGuideCommand.execute()
                }
            }

            Column {
                objectName: "GuideSteps"
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: panel.vm && panel.vm.guideSteps ? panel.vm.guideSteps : []
                    GuideStepItem {
                        required property var modelData
                        width: parent ? parent.width : 0
                        step: modelData
                    }
                }
            }

            AppText {
                objectName: "GuideCompleteNote"
                Layout.fillWidth: true
                visible: panel.vm ? panel.vm.guideComplete === true : false
                text: "That's the whole round. Next time: choose the new night's folder, Scan, and Upload - your picks and target corrections are remembered."
                font.pointSize: Theme.points(12)
                wrapMode: Text.Wrap
                color: "#FFC9D3DD"
            }
        }
    }
}
