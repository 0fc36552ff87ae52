import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// One step of the getting-started guide: its badge (a green tick when done, the numbered accent ring when
// current, a grey number while still ahead), its title, and for done and current steps the explanation and,
// on the current step only, its action button. The current step is drawn as a filled block.
Rectangle {
    id: item
    objectName: "GuideStep"

    required property var step
    readonly property bool isDone: step ? step.isDone === true : false
    readonly property bool isCurrent: step ? step.isCurrent === true : false
    readonly property bool isTodo: step ? step.isTodo === true : true

    implicitWidth: grid.implicitWidth + 20
    implicitHeight: grid.implicitHeight + 16
    radius: 8
    color: isCurrent ? "#FF1A1F2B" : "#00FFFFFF"
    Accessible.role: Accessible.ListItem
    Accessible.name: step ? "Step " + step.number + ": " + step.title : ""

    GridLayout {
        id: grid
        anchors { fill: parent; leftMargin: 10; topMargin: 8; rightMargin: 10; bottomMargin: 8 }
        columns: 2
        columnSpacing: 0
        rowSpacing: 0

        Item {
            Layout.preferredWidth: 28
            Layout.minimumWidth: 28
            Layout.maximumWidth: 28
            Layout.preferredHeight: 20
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter

            Rectangle {
                objectName: "DoneBadge"
                width: 20; height: 20; radius: 10
                visible: item.isDone
                color: "#FF3FB950"
                AppText {
                    anchors.centerIn: parent
                    text: "\u2713"
                    font.pointSize: Theme.points(11)
                    font.weight: 700
                    color: "#FF0B0E14"
                    Accessible.name: "Done"
                }
            }
            Rectangle {
                objectName: "CurrentBadge"
                width: 20; height: 20; radius: 10
                visible: item.isCurrent
                color: "#FF2A2140"
                border.width: 1.5
                border.color: "#FF7C5CBF"
                AppText {
                    anchors.centerIn: parent
                    text: item.step ? item.step.number : ""
                    font.pointSize: Theme.points(11)
                    font.weight: 700
                }
            }
            Rectangle {
                objectName: "TodoBadge"
                width: 20; height: 20; radius: 10
                visible: item.isTodo
                color: "transparent"
                border.width: 1
                border.color: "#FF3A4452"
                AppText {
                    anchors.centerIn: parent
                    text: item.step ? item.step.number : ""
                    font.pointSize: Theme.points(11)
                    color: "#FF7D8894"
                }
            }
        }

        AppText {
            objectName: "GuideStepTitle"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: item.step ? item.step.title : ""
            classes: item.isTodo ? ["muted"] : []
            font.weight: 600
            wrapMode: Text.Wrap
        }

        Item { Layout.preferredWidth: 28; visible: details.visible }

        ColumnLayout {
            id: details
            objectName: "GuideStepDetails"
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 4
            visible: !item.isTodo

            AppText {
                objectName: "GuideStepDetail"
                Layout.fillWidth: true
                text: item.step ? item.step.detail : ""
                wrapMode: Text.Wrap
                font.pointSize: Theme.points(12)
                lineHeightMode: Text.FixedHeight
                lineHeight: 17
                color: "#FFAEB8C4"
            }
            CommandButton {
                objectName: "GuideStepAction"
                Layout.alignment: Qt.AlignLeft
                Layout.topMargin: 4
                classes: ["accent"]
                command: item.step ? item.step.command : null
                text: item.step ? item.step.actionText : ""
                visible: item.isCurrent && (item.step ? item.step.hasAction === true : false)
                leftPadding: 14; rightPadding: 14; topPadding: 3; bottomPadding: 3
                implicitHeight: Math.max(28, implicitContentHeight + topPadding + bottomPadding)
            }
        }
    }
}
