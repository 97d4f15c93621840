import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

// Text in the interface font and the active text colour; links are drawn in the text colour.
// A label that holds links is in the Tab order: Tab steps through its links, the focused one is
// ringed, and Space, Return or Enter opens it as a click does (linkActivated).
T.Label {
    id: control

    // The targets of the text's links in their order, as linkActivated reports them.
    readonly property var links: textFormat === Text.PlainText ? [] : linkTargets(text)
    property int focusedLink: 0
    // The box of the focused link's text, empty while the label does not hold the focus.
    readonly property rect focusedLinkArea: activeFocus && focusedLink < links.length
                                            ? areaOfLink(links[focusedLink]) : Qt.rect(0, 0, 0, 0)

    font: Theme.uiFont
    color: Theme.colours.textActive
    linkColor: color
    activeFocusOnTab: links.length > 0

    onActiveFocusChanged: focusedLink = 0
    onLinksChanged: focusedLink = 0

    Keys.onPressed: (event) => {
        if (links.length === 0)
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            if (!event.isAutoRepeat)
                control.linkActivated(links[focusedLink])
        } else if (event.key === Qt.Key_Tab && focusedLink < links.length - 1) {
            event.accepted = true
            ++focusedLink
        } else if (event.key === Qt.Key_Backtab && focusedLink > 0) {
            event.accepted = true
            --focusedLink
        }
    }

    // The href of every <a> element of a rich or styled text, its entities decoded as the text
    // engine decodes them.
    function linkTargets(markup) {
        const entities = { amp: "&", lt: "<", gt: ">", quot: "\"", apos: "'" }
        const decode = (value) => value.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (entity, name) => {
            if (name[0] === "#")
                return String.fromCodePoint(name[1] === "x" || name[1] === "X" ? parseInt(name.substring(2), 16)
                                                                               : parseInt(name.substring(1), 10))
            return entities[name.toLowerCase()] !== undefined ? entities[name.toLowerCase()] : entity
        })
        const pattern = /<a\s[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)')/gi
        let targets = []
        let match
        while ((match = pattern.exec(String(markup))) !== null)
            targets.push(decode(match[1] !== undefined ? match[1] : match[2]))
        return targets
    }

    // The text keeps no geometry of its links: the box is found by asking, at every pixel across
    // and every second one down, which link lies there.
    function areaOfLink(target) {
        let left = width, top = height, right = -1, bottom = -1
        for (let y = 1; y < height; y += 2) {
            for (let x = 0; x < width; ++x) {
                if (linkAt(x + 0.5, y) !== target)
                    continue
                left = Math.min(left, x)
                right = Math.max(right, x)
                top = Math.min(top, y - 1)
                bottom = Math.max(bottom, y + 1)
            }
        }
        return right < left ? Qt.rect(0, 0, 0, 0) : Qt.rect(left, top, right - left + 1, bottom - top)
    }

    // Beneath the text, so that a character next to the link stays whole where the ring passes.
    Item {
        x: control.focusedLinkArea.x
        y: control.focusedLinkArea.y
        z: -1
        width: control.focusedLinkArea.width
        height: control.focusedLinkArea.height
        visible: width > 0

        FocusRing {
            owner: control
            anyFocus: true
            edgeRadius: 2
        }
    }
}
