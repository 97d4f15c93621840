import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

// A list in a panel of the primary-panel colour, 15 pixels in from its edges. A list longer than
// its panel keeps its scroll bar in sight (the cut line alone does not tell that more follows)
// and can be read from the keyboard: the panel is then a Tab stop, ringed as every control is,
// and Up and Down scroll it by a line, Page Up and Page Down by a panel less a line, Home and End
// to its ends. A list that fits is no Tab stop: there is nothing to bring into view. A list that
// shrinks to fit while it holds the focus hands the focus on to the next control, ringed as Tab
// rings it, so that the focus never rests where Tab can no longer reach.
T.Control {
    id: control

    property alias list: listView
    property alias model: listView.model
    property alias delegate: listView.delegate
    readonly property bool scrollable: listView.contentHeight > listView.height
    // About one line of the list's 16-pixel text with the space between lines.
    property real lineStep: 24

    padding: 15
    // Qt refuses to take an item out of the Tab order while it holds the active focus (and
    // warns), which would leave the list a Tab stop for good: it leaves once the focus is gone.
    activeFocusOnTab: scrollable || activeFocus
    // The focus counts here also while the window is inactive (the user away quitting an
    // application): the list would get it back on return.
    onScrollableChanged: {
        if (!scrollable && (focus || activeFocus))
            nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    }

    background: Rectangle {
        color: Theme.colours.primaryPanel
    }

    contentItem: ListView {
        id: listView
        clip: true
        spacing: 8
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: ScrollBar {
            policy: control.scrollable ? T.ScrollBar.AlwaysOn : T.ScrollBar.AsNeeded
        }
    }

    // Scrolls to top, held within the list's ends.
    function scrollTo(top) {
        const first = listView.originY
        const last = listView.originY + Math.max(0, listView.contentHeight - listView.height)
        listView.contentY = Math.max(first, Math.min(last, top))
    }

    Keys.onPressed: (event) => {
        if (!scrollable)
            return
        const page = Math.max(lineStep, listView.height - lineStep)
        const steps = new Map([[Qt.Key_Up, -lineStep], [Qt.Key_Down, lineStep],
                               [Qt.Key_PageUp, -page], [Qt.Key_PageDown, page]])
        if (steps.has(event.key))
            scrollTo(listView.contentY + steps.get(event.key))
        else if (event.key === Qt.Key_Home)
            listView.positionViewAtBeginning()
        else if (event.key === Qt.Key_End)
            listView.positionViewAtEnd()
        else
            return
        event.accepted = true
    }

    FocusRing {
        edgeRadius: 0
    }
}
