import QtQuick
import TAMStyle.Themes

// A row of the user menu: left-aligned demi-bold 14-pixel text, square corners, the focus ring
// inside the row (the rows touch); the menu sets the colours and paddings.
BaseButton {
    id: control

    property color activeColour: Theme.colours.pushControlActive
    property color hoverColour: Theme.colours.pushControlHover
    property color disabledColour: Theme.colours.pushControlDisabled

    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.DemiBold
    textAlignment: Text.AlignLeft
    backgroundItem.radius: 0
    focusRing.inside: true
    backgroundItem.activeColour: activeColour
    backgroundItem.hoverColour: hoverColour
    backgroundItem.pressedColour: hoverColour
    backgroundItem.disabledColour: disabledColour
}
