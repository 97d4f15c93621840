import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

T.ScrollIndicator {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 1

    contentItem: Rectangle {
        implicitWidth: Theme.sizes.scrollBarSize / 2
        implicitHeight: Theme.sizes.scrollBarSize / 2
        radius: Theme.sizes.scrollBarRadius
        color: Theme.colours.pushControlActive
        opacity: control.active && control.size < 1.0 ? 1.0 : 0.0
    }
}
