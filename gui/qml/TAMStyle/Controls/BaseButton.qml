import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes
import "ButtonKeys.js" as ButtonKeys

// The style's push button: text in the button font, padding 48 by 8, radius 6; ringed when the
// focus comes from the keyboard, and pressed by Return and Enter as by Space.
T.Button {
    id: control

    property color textColour: Theme.colours.textActive
    property color checkedTextColour: Theme.colours.textChecked
    property color disabledTextColour: Theme.colours.textDisabled
    property color highlightedTextColour: Theme.colours.textActive
    property color pressedTextColour: Theme.colours.textActive
    property color hoverTextColour: Theme.colours.standardTextHover
    property int textAlignment: Text.AlignHCenter
    property alias backgroundItem: backgroundRect
    property alias focusRing: ring

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: 48
    rightPadding: 48
    topPadding: 8
    bottomPadding: 8
    font: Theme.uiButtonFont
    hoverEnabled: true

    Keys.onPressed: (event) => ButtonKeys.press(control, event)

    contentItem: Text {
        text: control.text
        font: control.font
        horizontalAlignment: control.textAlignment
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: control.checked ? control.checkedTextColour
                               : !control.enabled ? control.disabledTextColour
                               : control.highlighted ? control.highlightedTextColour
                               : control.down ? control.pressedTextColour
                               : control.hovered ? control.hoverTextColour
                               : control.textColour
    }

    background: ControlBackground {
        id: backgroundRect
        flat: control.flat
        enabled: control.enabled
        checked: control.checked
        highlighted: control.highlighted
        pressed: control.down
        hovered: control.hovered
    }

    FocusRing {
        id: ring
        edgeRadius: backgroundRect.radius
    }
}
