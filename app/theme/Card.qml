import QtQuick
import Vantorel.Theme

// A "card" border: panel background, thin border, rounded corners. Further classes add to "card".
StyledBorder {
    property var extraClasses: []
    classes: ["card"].concat(extraClasses)
}
