import QtQuick
import Vantorel.Theme

// The icon recipe: a scaling box (16 x 16 unless set) holding one theme geometry drawn on its 24 x 24 grid,
// stroked at 2.1 with round caps and joins, or filled, in the colour of the button that holds it.
// The path is painted at the interface scale and shrunk back, so that the scaled-up window shows it pixel for
// pixel instead of an enlarged small texture.
Item {
    id: box
    property alias pathData: path.pathData
    property alias color: path.color
    property alias filled: path.filled
    property alias strokeWidth: path.strokeWidth
    readonly property real renderScale: Math.max(1, Theme.uiScale)
    implicitWidth: 16
    implicitHeight: 16
    VectorIcon {
        id: path
        width: box.width * box.renderScale
        height: box.height * box.renderScale
        scale: 1 / box.renderScale
        transformOrigin: Item.TopLeft
        strokeWidth: 2.1
    }
}
