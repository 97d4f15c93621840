import QtQuick
import TAMStyle.Themes

// The pages' button: highlighted it takes the coloured push colours, enlarged the big font and
// padding 80 by 12.
BaseButton {
    id: control

    property bool isHighlighted: false
    property bool isEnlarged: false

    font: isEnlarged ? Theme.uiBigButtonFont : Theme.uiButtonFont
    leftPadding: isEnlarged ? 80 : 48
    rightPadding: isEnlarged ? 80 : 48
    topPadding: isEnlarged ? 12 : 8
    bottomPadding: isEnlarged ? 12 : 8

    backgroundItem.activeColour: isHighlighted ? Theme.colours.colouredPushControlActive
                                               : Theme.colours.pushControlActive
    backgroundItem.hoverColour: isHighlighted ? Theme.colours.colouredPushControlHover
                                              : Theme.colours.pushControlHover
    backgroundItem.pressedColour: isHighlighted ? Theme.colours.colouredPushControlPressed
                                                : Theme.colours.pushControlPressed
    backgroundItem.disabledColour: isHighlighted ? Theme.colours.colouredPushControlDisabled
                                                 : Theme.colours.pushControlDisabled
}
