import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

T.Switch {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: Theme.sizes.smallPadding
    spacing: Theme.sizes.spacing
    font: Theme.uiFont
    hoverEnabled: true

    indicator: Rectangle {
        implicitWidth: Theme.sizes.switchIndicatorSize * 2
        implicitHeight: Theme.sizes.switchIndicatorSize
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.colours.controlChecked
                               : Theme.standardControlBackgroundColour(control.enabled, false, false,
                                                                       control.down, control.hovered)
        Rectangle {
            x: control.checked ? parent.width - width : 0
            width: parent.height
            height: parent.height
            radius: height / 2
            color: Theme.colours.textActive
        }
        FocusRing {
            owner: control
            edgeRadius: parent.radius
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: Theme.standardControlTextColour(control.enabled)
        verticalAlignment: Text.AlignVCenter
    }
}
