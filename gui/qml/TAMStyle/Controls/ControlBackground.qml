import QtQuick
import TAMStyle.Themes

// The rounded background of the style's buttons. The colour is chosen in the order checked,
// disabled, highlighted, pressed, hovered, active; a flat control shows it only while it is
// checked, highlighted, pressed or hovered.
Rectangle {
    id: background

    property bool flat: false
    property bool enabled: true
    property bool checked: false
    property bool highlighted: false
    property bool pressed: false
    property bool hovered: false

    property color activeColour: Theme.colours.pushControlActive
    property color hoverColour: Theme.colours.pushControlHover
    property color pressedColour: Theme.colours.pushControlPressed
    property color disabledColour: Theme.colours.pushControlDisabled
    property color checkedColour: Theme.colours.controlChecked
    property color highlightedColour: Theme.colours.colouredPushControlActive
    property color borderColour: Theme.colours.pushControlBorder
    property color disabledBorderColour: Theme.colours.pushControlBorderDisabled

    implicitHeight: Theme.sizes.controlHeight
    radius: Theme.sizes.controlRadius
    visible: !flat || checked || highlighted || pressed || hovered
    border.width: Theme.sizes.buttonBorderWidth
    border.color: enabled ? borderColour : disabledBorderColour
    color: checked ? checkedColour
                   : !enabled ? disabledColour
                   : highlighted ? highlightedColour
                   : pressed ? pressedColour
                   : hovered ? hoverColour
                   : activeColour
}
