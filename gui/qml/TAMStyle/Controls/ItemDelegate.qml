import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes
import "ButtonKeys.js" as ButtonKeys

// A row of its list: ringed inside its edge when the focus comes from the keyboard (the rows
// touch), and pressed by Return and Enter as by Space.
T.ItemDelegate {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: Theme.sizes.mediumPadding
    font: Theme.uiFont
    hoverEnabled: true

    Keys.onPressed: (event) => ButtonKeys.press(control, event)

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.standardControlTextColour(control.enabled)
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        color: control.down ? Theme.colours.pushControlPressed
                            : control.hovered ? Theme.colours.ghostControlHover
                            : Theme.colours.transparent
    }

    FocusRing {
        inside: true
    }
}
