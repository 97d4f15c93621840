import QtQuick
import TAMStyle.Themes

// A centred header that needs more than one line balances its lines: its text is laid out in the
// narrowest band (equal padding on both sides) that still takes no more lines than the full
// width does, so that no last word, or in Chinese and Japanese no last character or lone full
// stop, stands on a line of its own, and no line is ever added. The band is never narrower than
// the widest run the text may not break (a word, a name kept whole in Japanese): Qt would cut
// such a run anywhere, and the cut might still take no more lines.
Label {
    id: control

    font.family: Theme.fontFamily
    font.pixelSize: Theme.sizes.headerLabelFontSize
    font.weight: Font.Medium

    // The text laid out at trial widths, unseen; balance() gives it the header's text and looks.
    readonly property Text probe: Text {
        visible: false
    }

    function balance() {
        let band = width
        if (wrapMode !== Text.NoWrap && horizontalAlignment === Text.AlignHCenter && width > 0) {
            probe.text = text
            probe.font = font
            probe.textFormat = textFormat
            // Broken only where the text allows: a run wider than the band then juts out of it.
            probe.wrapMode = Text.WordWrap
            probe.width = width
            // Not a fraction of a pixel over: the header itself would cut such a run anywhere.
            const fits = (trial) => probe.contentWidth <= trial
            const lines = probe.lineCount
            if (lines > 1 && fits(width)) {
                // Bisection to a pixel: the lines only grow in number, and the runs only jut out,
                // as the band narrows.
                let tooNarrow = 0
                while (band - tooNarrow > 1) {
                    const middle = Math.floor((band + tooNarrow) / 2)
                    probe.width = middle
                    if (probe.lineCount <= lines && fits(middle))
                        band = middle
                    else
                        tooNarrow = middle
                }
            }
        }
        leftPadding = (width - band) / 2
        rightPadding = (width - band) / 2
    }

    onWidthChanged: balance()
    onTextChanged: balance()
    onFontChanged: balance()
    onTextFormatChanged: balance()
    onWrapModeChanged: balance()
    onHorizontalAlignmentChanged: balance()
    Component.onCompleted: balance()
}
