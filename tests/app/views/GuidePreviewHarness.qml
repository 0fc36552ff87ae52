import QtQuick
import Vantorel.Theme
import Vantorel.Views

// The getting-started column at the right edge and the preview overlay in its slot, over stand-ins of the main
// view model and its guide steps. A mouse area under the overlay counts the clicks that get through.
Window {
    id: root
    width: 1280
    height: 800
    visible: true
    color: Theme.appBgBrush

    component FakeCommand: QtObject {
        property bool canExecute: true
        property int runs: 0
        function execute() { runs++ }
    }
    component FakeStep: QtObject {
        property int number: 0
        property string title: ""
        property string detail: ""
        property string actionText: ""
        property bool isDone: false
        property bool isCurrent: false
        readonly property bool isTodo: !isDone && !isCurrent
        readonly property bool hasAction: actionText !== ""
        property FakeCommand command: FakeCommand {}
    }

    property alias viewModel: vm
    property int clicksBelow: 0

    QtObject {
        id: vm
        property string guideProgress: "1 of 5"
        property bool guideComplete: false
        property list<QtObject> guideSteps: [
            FakeStep {
                number: 1; title: "Choose your session folders"; isDone: true
                detail: "Folder chosen."
            },
            FakeStep {
                number: 2; title: "Scan the frames"; isCurrent: true; actionText: "Scan"
                detail: "Measures the stars in every light frame (HFR, FWHM, eccentricity) on this computer. Darks, flats and stacked files are skipped."
            },
            FakeStep {
                number: 3; title: "Sign in to Vantorel"; actionText: "Sign in"
                detail: "Uploads go to your Vantorel account, and the scanned sessions are matched against its locations and equipment. Signing in opens your browser; come back here once it says you are signed in."
            },
            FakeStep {
                number: 4; title: "Match locations and equipment"
                detail: "Sign in first: the rows are matched against your Vantorel locations and equipment."
            },
            FakeStep {
                number: 5; title: "Upload"
                detail: "Tick the rows to send and press Upload. Only the measurements and header details go up - never the images."
            }
        ]
        property FakeCommand collapseGuideCommand: FakeCommand {}
        property FakeCommand closeGuideCommand: FakeCommand {}

        property bool isPreviewVisible: false
        property string previewTitle: "What gets sent: M 42"
        property string previewSummary: "Frames: 7 to send (5 already on Vantorel)\nFiled under: M 42 (project Orion)\nLocation: Backyard\nEquipment: FRA400 · ASI2600MM\nTags: none\nNINA session data: for 0 of these frames\n\nThe images themselves are never sent. Each frame goes up as one record like the one below (the first frame of this row):"
        property string previewJson: "{\n  \"a\": 1\n}"
        property FakeCommand closePreviewCommand: FakeCommand {}
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicksBelow++
    }

    Item {
        objectName: "GuideColumn"
        x: root.width - 340 - 14
        y: 10
        width: 340
        height: root.height - 20
        GuidePanel { anchors.fill: parent; vm: vm }
    }

    OverlaySlot {
        objectName: "PreviewSlot"
        shown: vm.isPreviewVisible
        PreviewOverlay { vm: vm }
    }
}
