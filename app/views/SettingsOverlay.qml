import QtQuick
import QtQuick.Layouts
import Vantorel.Theme

// The settings card: star measuring and the NINA question, keeping measured frames with what they take on disk,
// and the server in use when it is not the default one. The check boxes write their settings at once; there is
// no apply step, only Close.
ModalOverlay {
    id: overlay
    objectName: "SettingsOverlay"

    property var vm: null
    readonly property bool running: vm ? vm.isRunning === true : false

    shown: vm ? vm.isSettingsVisible === true : false

    Card {
        objectName: "SettingsCard"
        anchors.centerIn: parent
        width: 520
        height: content.implicitHeight + 40

        ColumnLayout {
            id: content
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 14

            AppText {
                Layout.fillWidth: true
                text: "Settings"
                font.pointSize: Theme.points(15)
                font.weight: Font.Bold
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                AppText { text: "SCANNING"; classes: ["label"] }
                ViewModelCheckBox {
                    objectName: "MeasureStarsBox"
                    text: "Measure the stars in every frame"
                    target: overlay.vm
                    name: "measureStars"
                    enabled: !overlay.running
                }
                ViewModelCheckBox {
                    objectName: "AskSessionFilesBox"
                    text: "Ask for NINA session files after a scan"
                    target: overlay.vm
                    name: "askForSessionFiles"
                    tip: "ImageMetaData.json and WeatherData.json beside the frames are always used; this asks when there are none"
                }
                AppText {
                    Layout.fillWidth: true
                    classes: ["muted"]
                    wrapMode: Text.Wrap
                    text: "On: HFR, FWHM and eccentricity are measured and uploaded with each frame. Off: only the headers are read - many times faster for a big archive, but the frames go up without star measurements."
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                AppText { text: "STORED SCANS"; classes: ["label"] }
                ViewModelCheckBox {
                    objectName: "KeepScansBox"
                    text: "Keep measured frames on this computer"
                    target: overlay.vm
                    name: "keepScans"
                    enabled: overlay.vm ? overlay.vm.canChangeKeepScans === true : false
                }
                AppText {
                    Layout.fillWidth: true
                    classes: ["muted"]
                    wrapMode: Text.Wrap
                    text: "On: a frame measured once is not read again on the next scan, unless the file changed - much faster on a big card or a NAS, but it takes disk space. Off: every scan reads and measures every frame again, and nothing is stored."
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 0
                    AppText {
                        objectName: "StoredScansSummary"
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        wrapMode: Text.Wrap
                        text: overlay.vm ? (overlay.vm.storedScansSummary || "") : ""
                    }
                    CommandButton {
                        objectName: "DeleteStoredScansButton"
                        Layout.leftMargin: 12
                        Layout.alignment: Qt.AlignVCenter
                        text: "Delete stored scans\u2026"
                        tip: "Remove every stored measurement; the frames themselves are not touched"
                        command: overlay.vm ? overlay.vm.deleteStoredScansCommand : null
                    }
                }
            }

            ColumnLayout {
                objectName: "ServerSection"
                Layout.fillWidth: true
                spacing: 6
                visible: overlay.vm && overlay.vm.publish ? overlay.vm.publish.isCustomServer === true : false
                AppText { text: "VANTOREL SERVER"; classes: ["label"] }
                AppText {
                    objectName: "ServerNote"
                    Layout.fillWidth: true
                    classes: ["muted"]
                    wrapMode: Text.Wrap
                    text: overlay.vm && overlay.vm.publish ? (overlay.vm.publish.serverNote || "") : ""
                }
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                CommandButton {
                    objectName: "CloseSettingsButton"
                    classes: ["accent"]
                    Layout.minimumWidth: 90
                    text: "Close"
                    command: overlay.vm ? overlay.vm.closeSettingsCommand : null
                }
            }
        }
    }
}
