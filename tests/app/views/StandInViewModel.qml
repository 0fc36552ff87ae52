import QtQuick

// A stand-in for the main view model: its members as plain properties, its commands counting their runs
// (a run asked through execute() honours canExecute, one through executeUnchecked() does not).
QtObject {
    id: vm
    component FakeCommand: QtObject {
        property bool canExecute: true
        property int runs: 0
        function execute() { if (canExecute) runs++ }
        function executeUnchecked() { runs++ }
    }

    property string folderPath: ""
    property int folderPathWrites: 0
    onFolderPathChanged: folderPathWrites++
    property bool scanSubfolders: true
    property bool isRunning: false
    property bool isCancelling: false
    property real progress: 0
    property bool isFramesSurface: true
    property bool isUploadSurface: !isFramesSurface
    property bool showEveryFrame: false
    property string frameSummary: "12 light frames measured."
    property bool hasNewFolders: false
    property string newFoldersText: ""
    property bool hasSessionFilesText: false
    property string sessionFilesText: ""
    property bool isAskingSessionFiles: true
    property string statusText: "Ready."
    property bool isError: false
    property color statusBrush: isError ? "#FFF85149" : "#FFA9B4C0"
    property bool guideVisible: false
    property bool guideCollapsed: false
    property string guideProgress: "2 of 5"
    property var uiScaleOptions: [1.0, 1.25, 1.5, 1.75, 2.0]
    property real uiScale: 1.0
    property bool hasRecentFolders: false
    property var recentFolders: []
    property bool crashVisible: false
    property bool welcomeVisible: false
    property bool isConfirmVisible: false
    property bool isPreviewVisible: false
    property bool isSettingsVisible: false
    property var rows: null
    property var sessions: null
    property var batch: null
    property var selectedFrames: []
    property string crashReportText: "report"
    property QtObject folderPicker: null

    property FakeCommand scanCommand: FakeCommand {}
    property FakeCommand cancelCommand: FakeCommand {}
    property FakeCommand clearScanCommand: FakeCommand {}
    property FakeCommand showFramesCommand: FakeCommand {}
    property FakeCommand showUploadCommand: FakeCommand {}
    property FakeCommand toggleGuideCommand: FakeCommand {}
    property FakeCommand openSettingsCommand: FakeCommand {}
    property FakeCommand includeAnywayCommand: FakeCommand {}
    property FakeCommand leaveOutCommand: FakeCommand {}
    property FakeCommand scanNewFoldersCommand: FakeCommand {}
    property FakeCommand dismissNewFoldersCommand: FakeCommand {}
    property FakeCommand chooseSessionFilesCommand: FakeCommand {}
    property FakeCommand dismissSessionFilesCommand: FakeCommand {}
    property FakeCommand neverAskSessionFilesCommand: FakeCommand {}
    property FakeCommand collapseGuideCommand: FakeCommand {}
    property FakeCommand closeCrashCommand: FakeCommand {}
    property FakeCommand dismissWelcomeCommand: FakeCommand {}
}
