import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes
import "ButtonKeys.js" as ButtonKeys

// A flat button that shows a white 20 by 20 icon and, when toolTip is set, a tooltip after
// 500 ms of hovering. Ringed and pressed by the keyboard as BaseButton.
T.Button {
    id: control

    property string toolTip: ""

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitContentHeight + topPadding + bottomPadding, Theme.sizes.controlHeight)
    padding: Theme.sizes.smallPadding
    hoverEnabled: true
    flat: true
    icon.width: Theme.sizes.iconSize
    icon.height: Theme.sizes.iconSize
    icon.color: Theme.colours.textActive

    Keys.onPressed: (event) => ButtonKeys.press(control, event)

    contentItem: Image {
        source: control.icon.source
        sourceSize.width: control.icon.width
        sourceSize.height: control.icon.height
        fillMode: Image.PreserveAspectFit
        opacity: control.enabled ? 1.0 : 0.5
    }

    background: ControlBackground {
        flat: true
        enabled: control.enabled
        pressed: control.down
        hovered: control.hovered
    }

    FocusRing {
        edgeRadius: Theme.sizes.controlRadius
    }

    ToolTip {
        parent: control
        text: control.toolTip
        visible: control.toolTip !== "" && control.hovered
        delay: 500
    }
}
