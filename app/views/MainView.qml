import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel.ViewModels

// The interim main view: the folder box with Scan, Cancel and Clear, the progress line, the status line and
// both tables as plain lists.
Rectangle {
    id: view

    required property MainViewModel viewModel

    color: "#0D1117"

    readonly property color textColor: "#E6EDF3"
    readonly property color dimColor: "#A9B4C0"
    readonly property color panelColor: "#161B22"
    readonly property color lineColor: "#30363D"

    component ViewButton: Button {
        id: button
        required property Command command
        enabled: command.canExecute
        onClicked: command.execute()
        Accessible.name: text
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (enabled) command.execute()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                id: folderLabel
                text: "Folders"
                color: view.textColor
            }
            TextField {
                id: folderBox
                Layout.fillWidth: true
                text: view.viewModel.folderPath
                placeholderText: "Folders of frames, separated by semicolons"
                color: view.textColor
                placeholderTextColor: "#6E7681"
                background: Rectangle {
                    color: view.panelColor
                    border.color: folderBox.activeFocus ? "#58A6FF" : view.lineColor
                    radius: 4
                }
                Accessible.name: folderLabel.text
                onTextEdited: view.viewModel.folderPath = text
                onAccepted: view.viewModel.scanCommand.execute()
            }
            ViewButton {
                text: "Scan"
                command: view.viewModel.scanCommand
            }
            ViewButton {
                text: "Cancel"
                command: view.viewModel.cancelCommand
                visible: view.viewModel.isRunning
            }
            ViewButton {
                text: "Clear"
                command: view.viewModel.clearScanCommand
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            CheckBox {
                id: subfolders
                text: "Include subfolders"
                checked: view.viewModel.scanSubfolders
                onToggled: view.viewModel.scanSubfolders = checked
                Accessible.name: text
                contentItem: Text {
                    text: subfolders.text
                    color: view.textColor
                    leftPadding: subfolders.indicator.width + subfolders.spacing
                    verticalAlignment: Text.AlignVCenter
                }
            }
            CheckBox {
                id: measure
                text: "Measure stars"
                checked: view.viewModel.measureStars
                onToggled: view.viewModel.measureStars = checked
                Accessible.name: text
                contentItem: Text {
                    text: measure.text
                    color: view.textColor
                    leftPadding: measure.indicator.width + measure.spacing
                    verticalAlignment: Text.AlignVCenter
                }
            }
            CheckBox {
                id: everyFrame
                text: "Show every frame"
                checked: view.viewModel.showEveryFrame
                onToggled: view.viewModel.showEveryFrame = checked
                Accessible.name: text
                contentItem: Text {
                    text: everyFrame.text
                    color: view.textColor
                    leftPadding: everyFrame.indicator.width + everyFrame.spacing
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Item { Layout.fillWidth: true }
            Label {
                text: view.viewModel.frameSummary
                color: view.dimColor
            }
        }

        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: 100
            value: view.viewModel.progress
            visible: view.viewModel.isRunning
            Accessible.name: "Scan progress"
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: view.panelColor
            border.color: view.lineColor
            radius: 4

            ListView {
                id: sessionList
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                visible: !view.viewModel.showEveryFrame
                model: view.viewModel.sessions
                Accessible.name: "Sessions"
                Accessible.role: Accessible.List
                delegate: Text {
                    required property string nightText
                    required property string target
                    required property string filter
                    required property string exposureText
                    required property string integrationText
                    required property string status
                    width: ListView.view.width
                    color: view.textColor
                    elide: Text.ElideRight
                    text: [nightText, target, filter, exposureText, integrationText, status]
                          .filter(function (part) { return part.length > 0 }).join("   ·   ")
                    Accessible.name: text
                }
            }
            ListView {
                id: frameList
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                visible: view.viewModel.showEveryFrame
                model: view.viewModel.rows
                Accessible.name: "Frames"
                Accessible.role: Accessible.List
                delegate: Text {
                    required property string name
                    required property string targetName
                    required property string filter
                    required property string exposureText
                    required property string status
                    required property color statusBrush
                    width: ListView.view.width
                    color: statusBrush
                    elide: Text.ElideRight
                    text: [name, targetName, filter, exposureText, status]
                          .filter(function (part) { return part.length > 0 }).join("   ·   ")
                    Accessible.name: text
                }
            }
        }

        Text {
            id: statusLine
            objectName: "StatusLine"
            Layout.fillWidth: true
            text: view.viewModel.statusText
            color: view.viewModel.statusBrush
            elide: Text.ElideRight
            font.pixelSize: 14
            // Hinted glyphs: their stems are drawn in the status colour itself, not only in blends of it.
            renderType: Text.NativeRendering
            Accessible.name: text
            Accessible.role: Accessible.StatusBar
        }
    }
}
