pragma Singleton
import QtQuick

// The application's named brushes, icon geometries and metrics. Built once; never changes while the program
// runs, except uiScale, which the main view binds to the chosen interface scale so icons render crisply.
QtObject {
    property real uiScale: 1.0

    readonly property string fontFamily: "Inter"

    readonly property color appBgBrush: "#FF0B0E14"
    readonly property color panelBgBrush: "#FF11151D"
    readonly property color panelBorderBrush: "#FF222A36"
    readonly property color textPrimaryBrush: "#FFE6EDF3"
    readonly property color textMutedBrush: "#FF8B949E"
    readonly property color accentBrush: "#FF7C5CBF"
    readonly property color accentHoverBrush: "#FF8E6FD0"
    readonly property color goodBrush: "#FF3FB950"
    readonly property color badBrush: "#FFF85149"
    // Scroll bar thumbs: a muted grey-blue between the borders and the muted text, brighter under the pointer
    // and brighter again while held.
    readonly property color scrollThumbBrush: "#FF3B4656"
    readonly property color scrollThumbHoverBrush: "#FF536175"
    readonly property color scrollThumbPressedBrush: "#FF6D7E94"

    // Stroked geometries (Icon...) and filled ones (FillIcon...), all on a 24 x 24 grid.
    readonly property string iconFolder: "M3,6.5 C3,5.7 3.7,5 4.5,5 L9,5 L11,7 L19.5,7 C20.3,7 21,7.7 21,8.5 L21,17.5 C21,18.3 20.3,19 19.5,19 L4.5,19 C3.7,19 3,18.3 3,17.5 Z"
    readonly property string iconHelp: "M12,3.5 A8.5,8.5 0 1 1 11.99,3.5 M9.5,9.5 C9.5,8 10.6,7 12,7 C13.4,7 14.5,8 14.5,9.3 C14.5,11.2 12,11.4 12,13.5 M12,16.5 L12,17"
    readonly property string iconRecent: "M12,3.5 A8.5,8.5 0 1 1 3.5,12 M3.5,12 L3.5,7.5 M3.5,12 L7.5,12 M12,7.5 L12,12 L15,14"
    readonly property string iconTickList: "M10,6 L20,6 M10,12 L20,12 M10,18 L20,18 M3.5,6 L5,7.5 L7.5,4.5 M3.5,12 L5,13.5 L7.5,10.5 M3.5,18 L5,19.5 L7.5,16.5"
    readonly property string iconSubfolders: "M5,3 L5,15.5 C5,16.9 6.1,18 7.5,18 L12,18 M5,10 L12,10 M13,8 L20,8 L20,12 L13,12 Z M13,16 L20,16 L20,20 L13,20 Z"
    readonly property string iconSingle: "M4,5 L20,5 L20,19 L4,19 Z M4,16 L9,11 L13,15 L16,12 L20,16"
    readonly property string iconGrid: "M4,4 L10.5,4 L10.5,10.5 L4,10.5 Z M13.5,4 L20,4 L20,10.5 L13.5,10.5 Z M4,13.5 L10.5,13.5 L10.5,20 L4,20 Z M13.5,13.5 L20,13.5 L20,20 L13.5,20 Z"
    readonly property string iconScreening: "M4,7 L20,7 M4,17 L20,17 M9,4 L9,10 M15,14 L15,20"
    readonly property string iconAi: "M10,3 C10.6,7.6 12.4,9.4 17,10 C12.4,10.6 10.6,12.4 10,17 C9.4,12.4 7.6,10.6 3,10 C7.6,9.4 9.4,7.6 10,3 Z M18,14 C18.3,16 18.9,16.7 21,17 C18.9,17.3 18.3,18 18,20 C17.7,18 17.1,17.3 15,17 C17.1,16.7 17.7,16 18,14 Z"
    readonly property string iconReport: "M4,20 L20,20 M7,16.5 L7,11 M11,16.5 L11,5 M15,16.5 L15,8.5 M19,16.5 L19,13"
    readonly property string iconSummary: "M5,6 L19,6 L19,10 L5,10 Z M5,14 L19,14 L19,18 L5,18 Z M8,8 L8.01,8 M8,16 L8.01,16 M12,8 L16,8 M12,16 L16,16"
    readonly property string iconTable: "M4,5 L20,5 L20,19 L4,19 Z M4,10 L20,10 M4,14.5 L20,14.5 M9.5,10 L9.5,19"
    readonly property string iconSidePanel: "M4,5 L20,5 L20,19 L4,19 Z M14.5,5 L14.5,19"
    readonly property string iconMetrics: "M4,20 L4,4 M4,20 L20,20 M7,16 L11,10 L14,13 L19,6"
    readonly property string iconClear: "M4,7 L20,7 M9.5,7 L9.5,4.5 L14.5,4.5 L14.5,7 M6.5,7 L7.5,19.5 L16.5,19.5 L17.5,7 M10.5,11 L10.5,16 M13.5,11 L13.5,16"
    readonly property string fillIconPlay: "M8,5.5 L18.5,12 L8,18.5 Z"
    readonly property string fillIconStop: "M7,7 L17,7 L17,17 L7,17 Z"
    // Signs that no usual font carries are drawn as icons too: the information sign and the remove cross.
    readonly property string iconInfo: "M12,3.5 A8.5,8.5 0 1 1 11.99,3.5 M12,11 L12,16.5 M12,7.8 L12,7.9"
    readonly property string iconCross: "M6.5,6.5 L17.5,17.5 M17.5,6.5 L6.5,17.5"

    // Every icon key with its geometry, for galleries and look-ups by name.
    readonly property var icons: ({
        "IconFolder": iconFolder, "IconHelp": iconHelp, "IconRecent": iconRecent, "IconTickList": iconTickList,
        "IconSubfolders": iconSubfolders, "IconSingle": iconSingle, "IconGrid": iconGrid,
        "IconScreening": iconScreening, "IconAi": iconAi, "IconReport": iconReport, "IconSummary": iconSummary,
        "IconTable": iconTable, "IconSidePanel": iconSidePanel, "IconMetrics": iconMetrics, "IconClear": iconClear,
        "FillIconPlay": fillIconPlay, "FillIconStop": fillIconStop, "IconInfo": iconInfo, "IconCross": iconCross
    })

    // Font sizes are given in device-independent pixels; pointSize carries the fractional ones (10.5, 13.5)
    // that font.pixelSize, an integer, cannot.
    function points(px) { return px * 0.75 }
    function weight(w) { return w === undefined ? Font.Normal : w }
}
