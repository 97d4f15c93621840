import QtQuick
import QtQuick.Templates as T
import "ButtonKeys.js" as ButtonKeys

// A button with no looks of its own, laid over what it makes clickable (a picture, a banner)
// where a mouse area would otherwise be: the pointing hand over it, Space, Return and Enter
// press it, and it is ringed when the focus comes from the keyboard. `edgeRadius` is the corner
// radius of what it covers.
T.AbstractButton {
    id: control

    property alias edgeRadius: ring.edgeRadius

    hoverEnabled: true

    Keys.onPressed: (event) => ButtonKeys.press(control, event)

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    FocusRing {
        id: ring
    }
}
