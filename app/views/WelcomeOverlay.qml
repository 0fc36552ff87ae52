import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.Views

// The welcome card shown at start: the picture fading into the dark panel, the program's name, what it does, and
// "Get started". A press on the dark area around the card or on the card's plain text dismisses it (through the
// code-behind); the check box and the button take their own presses.
ModalOverlay {
    id: overlay
    objectName: "WelcomeOverlay"

    property var vm: null
    // The view's code-behind, which dismisses the card on a backdrop press.
    property var controller: null
    // Where the keyboard focus goes when the card opens.
    readonly property Item initialFocus: getStarted

    shown: vm ? vm.welcomeVisible === true : false
    backdropColor: "#E6040609"
    onBackdropPressed: if (controller) controller.onWelcomeBackdropPressed()

    component Point: RowLayout {
        property alias text: pointText.text
        Layout.fillWidth: true
        spacing: 0
        AppText {
            Layout.preferredWidth: 16
            Layout.alignment: Qt.AlignTop
            text: "\u2713"
            font.weight: Font.Bold
            color: Theme.goodBrush
        }
        AppText {
            id: pointText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: "#FFC9D3DD"
        }
    }

    Item {
        id: card
        objectName: "WelcomeCard"
        anchors.centerIn: parent
        width: 580
        height: content.implicitHeight + 2

        // The box shadow: 26 below the card, blurred over 70.
        SoftShadow {
            objectName: "WelcomeShadow"
            x: -blur
            y: 26 - blur
            width: card.width + 2 * blur
            height: card.height + 2 * blur
            blur: 70
            radius: 14
            color: "#A0000000"
        }

        WelcomePicture {
            objectName: "WelcomePicture"
            anchors.fill: parent
            radius: 14
            renderScale: Theme.uiScale
            source: ":/Assets/logo.jpg"
        }

        ColumnLayout {
            id: content
            x: 1
            y: 1
            width: card.width - 2
            spacing: 0

            // Row 0: the colour strip, painted by the picture.
            Item { Layout.fillWidth: true; Layout.preferredHeight: 5 }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 34
                Layout.topMargin: 190
                Layout.rightMargin: 34
                Layout.bottomMargin: 4
                spacing: 20

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 7
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: title.implicitHeight
                        SoftShadow {
                            x: -blur
                            y: 2 - blur
                            width: parent.width + 2 * blur
                            height: parent.height + 2 * blur
                            blur: 14
                            color: Qt.rgba(0, 0, 0, 0.9)
                            text: title.text
                            font: title.font
                        }
                        AppText {
                            id: title
                            objectName: "WelcomeTitle"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: "Vantorel Uploader"
                            font.pointSize: Theme.points(30)
                            font.weight: Font.Bold
                        }
                    }
                    AppText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: "Send your imaging sessions to Vantorel"
                        font.pointSize: Theme.points(13)
                        color: "#FFAEB8C4"
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 10
                    Layout.topMargin: 2
                    Layout.rightMargin: 10
                    spacing: 11
                    Point { text: "Reads the FITS and XISF frames in your session folders and measures each one." }
                    Point { text: "Everything is measured on this machine - the frames themselves are never uploaded." }
                    Point { text: "Matches each session to your Vantorel locations and equipment, and uploads the frame measurements." }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 34
                Layout.topMargin: 14
                Layout.rightMargin: 34
                Layout.bottomMargin: 26
                spacing: 0
                ViewModelCheckBox {
                    objectName: "ShowOnStartupBox"
                    text: "Show on startup"
                    font.pointSize: Theme.points(12)
                    target: overlay.vm
                    name: "showWelcomeOnStartup"
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.rightMargin: 14
                    Layout.alignment: Qt.AlignVCenter
                    horizontalAlignment: Text.AlignRight
                    classes: ["muted"]
                    text: "Esc to dismiss"
                }
                CommandButton {
                    id: getStarted
                    objectName: "GetStartedButton"
                    classes: ["accent"]
                    Layout.minimumWidth: 150
                    Layout.minimumHeight: 36
                    text: "Get started"
                    command: overlay.vm ? overlay.vm.getStartedCommand : null
                }
            }
        }
    }
}
