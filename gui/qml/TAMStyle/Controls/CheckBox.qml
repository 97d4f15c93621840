import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

T.CheckBox {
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
        implicitWidth: Theme.sizes.indicatorSize
        implicitHeight: Theme.sizes.indicatorSize
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 3
        color: Theme.standardControlBackgroundColour(control.enabled, control.checked, false,
                                                     control.down, control.hovered)
        Text {
            anchors.centerIn: parent
            text: "\u2713"
            font: control.font
            color: Theme.colours.textChecked
            visible: control.checkState === Qt.Checked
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
