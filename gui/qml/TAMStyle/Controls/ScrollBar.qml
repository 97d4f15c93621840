import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

T.ScrollBar {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 1
    visible: control.policy !== T.ScrollBar.AlwaysOff
    minimumSize: orientation === Qt.Horizontal ? height / width : width / height

    contentItem: Rectangle {
        implicitWidth: Theme.sizes.scrollBarSize
        implicitHeight: Theme.sizes.scrollBarSize
        radius: Theme.sizes.scrollBarRadius
        color: control.pressed ? Theme.colours.pushControlHover : Theme.colours.pushControlActive
        opacity: control.policy === T.ScrollBar.AlwaysOn || (control.active && control.size < 1.0) ? 1.0 : 0.0
    }
}
