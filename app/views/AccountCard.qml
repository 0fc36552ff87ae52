import QtQuick
import QtQuick.Layouts
import Vantorel.Theme
import Vantorel.ViewModels

// The account card of the Upload surface: the account's status with Sign in or Sign out, the "Trouble signing
// in?" link and the manual sign-in box (the sign-in page's address, a pasted link, a pasted API token). Holds no
// state of its own: everything is bound to the account view model.
Card {
    id: card

    required property PublishViewModel publish

    // Padding 12, 10, 12, 10 around the content.
    implicitHeight: content.implicitHeight + 20
    implicitWidth: content.implicitWidth + 24

    // A themed button that runs a view-model command, for the mouse and for assistive technology alike.
    component CommandButton: AppButton {
        id: button
        property Command command
        enabled: command !== null && command.canExecute
        onClicked: if (command) command.execute()
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (enabled) command.execute()
    }

    ColumnLayout {
        id: content
        x: 12
        y: 10
        width: card.width - 24
        spacing: 8

        // The status line, with Sign in while signed out and Sign out while signed in.
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            AppText {
                objectName: "accountStatus"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: card.publish.accountStatus
                wrapMode: Text.Wrap
            }
            CommandButton {
                objectName: "signInButton"
                Layout.leftMargin: 8
                Layout.minimumWidth: 96
                classes: ["accent"]
                text: card.publish.signInButtonText
                command: card.publish.signInCommand
                visible: card.publish.canSignIn
            }
            CommandButton {
                objectName: "signOutButton"
                Layout.leftMargin: 8
                text: "Sign out"
                command: card.publish.signOutCommand
                visible: card.publish.canSignOut
            }
        }

        CommandButton {
            objectName: "troubleLink"
            Layout.alignment: Qt.AlignLeft
            classes: ["link"]
            text: "Trouble signing in?"
            tip: "Finish a sign-in by hand - paste the link from your browser, or use an API token"
            command: card.publish.toggleManualSignInCommand
            visible: !card.publish.isSignedIn
        }

        // The manual sign-in box; hidden, it takes no space.
        ColumnLayout {
            objectName: "manualBox"
            Layout.fillWidth: true
            spacing: 8
            visible: card.publish.isManualSignInVisible

            AppText {
                Layout.fillWidth: true
                classes: ["muted"]
                text: "Only needed if the browser cannot hand the sign-in back to this app."
                wrapMode: Text.Wrap
            }

            ColumnLayout {
                objectName: "addressBlock"
                Layout.fillWidth: true
                spacing: 3
                visible: card.publish.signInUrl !== ""
                AppText {
                    classes: ["muted"]
                    text: "If no browser opened, visit this address:"
                }
                TextEdit {
                    objectName: "signInAddress"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    text: card.publish.signInUrl
                    color: "#FF8FA6BF"
                    selectionColor: "#FF3A2F5C"
                    font.family: Theme.fontFamily
                    font.pointSize: Theme.points(11)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                AppTextField {
                    objectName: "linkBox"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 30
                    placeholderText: "Paste the vantorel://auth?token=… link from the browser"
                    text: card.publish.callbackUrl
                    onTextEdited: card.publish.callbackUrl = text
                }
                CommandButton {
                    objectName: "completeButton"
                    Layout.leftMargin: 8
                    Layout.minimumWidth: 130
                    text: "Complete sign-in"
                    command: card.publish.completeSignInCommand
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                AppTextField {
                    objectName: "tokenBox"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 30
                    placeholderText: "Or paste an API token"
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    text: card.publish.apiTokenInput
                    onTextEdited: card.publish.apiTokenInput = text
                }
                CommandButton {
                    objectName: "useTokenButton"
                    Layout.leftMargin: 8
                    Layout.minimumWidth: 96
                    text: "Use token"
                    command: card.publish.useTokenCommand
                }
            }
        }
    }
}
