import QtQuick
import TAMStyle.Themes

// A centred header that needs more than one line balances its lines: its text is laid out in a
// narrower band (equal padding on both sides), so that no last word, or in Chinese and Japanese
// no last character or lone full stop, stands on a line of its own.
Label {
    id: control

    font.family: Theme.fontFamily
    font.pixelSize: Theme.sizes.headerLabelFontSize
    font.weight: Font.Medium

    // The text on one line, only measured (a wrapping text's implicit width ignores its breaks).
    readonly property Text naturalText: Text {
        text: control.text
        font: control.font
        textFormat: control.textFormat
        visible: false
    }
    readonly property real balancingPadding: {
        const natural = naturalText.implicitWidth
        if (wrapMode === Text.NoWrap || horizontalAlignment !== Text.AlignHCenter || width <= 0 || natural <= width)
            return 0
        const lines = Math.ceil(natural / width)
        // Room for breaking between words rather than anywhere: a little more than an even share.
        const band = Math.min(width, natural / lines * 1.15 + 2 * font.pixelSize)
        return Math.floor((width - band) / 2)
    }

    leftPadding: balancingPadding
    rightPadding: balancingPadding
}
