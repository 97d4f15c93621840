import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

// An input field on the input-control colour; selects all its text when it gains focus.
// completionText is drawn after the typed text like a placeholder. The field is ringed while it
// holds the focus, however it came: it is where typing goes.
T.TextField {
    id: control

    property string completionText: ""

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, 200)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: Theme.sizes.mediumPadding
    font: Theme.uiFont
    color: Theme.standardControlTextColour(enabled)
    selectionColor: Theme.colours.selectedTextBackground
    selectedTextColor: Theme.colours.textChecked
    placeholderTextColor: Theme.colours.textDisabled
    selectByMouse: true
    verticalAlignment: TextInput.AlignVCenter

    onActiveFocusChanged: if (activeFocus) selectAll()

    Text {
        x: control.leftPadding + control.contentWidth
        y: control.topPadding
        height: control.height - control.topPadding - control.bottomPadding
        verticalAlignment: Text.AlignVCenter
        text: control.completionText
        font: control.font
        color: control.placeholderTextColor
        visible: control.completionText !== ""
    }

    background: Rectangle {
        implicitHeight: Theme.sizes.controlHeight
        radius: Theme.sizes.controlRadius
        color: Theme.colours.inputControl
        border.width: control.enabled ? 0 : 1
        border.color: Theme.colours.pushControlBorderDisabled

        FocusRing {
            owner: control
            anyFocus: true
            edgeRadius: parent.radius
        }
    }
}
