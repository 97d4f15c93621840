import QtQuick
import QtQuick.Controls
import QtQml.Models
import TAMStyle.Themes

// A speech bubble on the window's overlay that points at absArrowPosX/absArrowPosY (window
// coordinates): below the point when up is true, above it otherwise. The arrow sits at
// 1/1.618 of the bubble's width from the side nearer the window's centre; the bubble stays
// inside the window by the outer margin. With autoClose it closes on Escape, on a press
// outside and after autoCloseDuration.
//
// Placed under an item (placeUnder, openUnder), the point stays at that item's lower edge for
// as long as the item is the anchor: a page's layout may still move the item after the bubble
// was placed (a line above it comes or goes), and the bubble moves with it.
Popup {
    id: informer

    property string text: ""
    property color color: Theme.colours.informerColor
    property bool up: false
    property real absArrowPosX: 0
    property real absArrowPosY: 0
    property bool autoClose: true
    property int autoCloseDuration: 5000
    // False while the page that owns the informer is not the active one: the informer then
    // closes and does not open.
    property bool active: true
    // Whether openUnder placed the informer at least once.
    property bool positioned: false
    // The item the point follows; null for a point set by hand.
    property Item anchorItem: null
    // The anchor and the items it lies in, whose moves move the point.
    property var watchedItems: []

    readonly property int bubbleRadius: 20
    readonly property int innerMargin: 10
    readonly property int outerMargin: 10
    readonly property int arrowHeight: 16
    readonly property real golden: 1.618

    readonly property real windowWidth: parent ? parent.width : 0
    readonly property real arrowFromLeft: {
        const fromNearSide = width / golden
        const pointsLeftHalf = absArrowPosX < windowWidth / 2
        return pointsLeftHalf ? width - fromNearSide : fromNearSide
    }

    parent: Overlay.overlay
    modal: false
    // The bubble only tells: the keyboard focus stays on the page, where the ring goes on
    // showing it and Tab goes on moving it, and Escape closes the bubble from there.
    focus: false
    closePolicy: autoClose ? Popup.CloseOnPressOutside : Popup.NoAutoClose
    padding: innerMargin
    topPadding: innerMargin + (up ? arrowHeight : 0)
    bottomPadding: innerMargin + (up ? 0 : arrowHeight)
    // As wide as the widest line (a wrapping text's implicit width is that of its whole text on
    // one line), never wider than the window less its outer margins; narrower, the text wraps.
    width: Math.min(Math.ceil(naturalText.implicitWidth) + leftPadding + rightPadding,
                    Math.max(0, windowWidth - 2 * outerMargin))
    x: Math.max(outerMargin, Math.min(absArrowPosX - arrowFromLeft, windowWidth - outerMargin - width))
    y: up ? absArrowPosY : absArrowPosY - height

    enter: Transition { NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: 200 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; duration: 200 } }

    // Places the bubble below item, its arrow pointing up at 1/1.618 of item's width, and keeps
    // it there while the item or any item it lies in moves or changes size.
    function placeUnder(item) {
        up = true
        positioned = true
        anchorItem = item
        watchAnchor()
    }

    function followAnchor() {
        if (!anchorItem)
            return
        const point = anchorItem.mapToItem(null, anchorItem.width / golden, anchorItem.height)
        absArrowPosX = point.x
        absArrowPosY = point.y
    }

    // The anchor's chain of items up to the window, each watched for moves; a chain that changes
    // (an item given another parent) is taken anew.
    function watchAnchor() {
        let chain = []
        for (let item = anchorItem; item; item = item.parent)
            chain.push(item)
        watchedItems = chain
        followAnchor()
    }

    function openUnder(item) {
        placeUnder(item)
        if (active)
            open()
    }

    onActiveChanged: if (!active) close()

    // The watchers are the informer's own and go with it, so no item that outlives the page
    // calls back into a page that is gone.
    property Instantiator anchorWatchers: Instantiator {
        model: informer.watchedItems
        delegate: Connections {
            id: watcher
            required property var modelData
            signal moved()
            signal reparented()
            target: modelData
            function onXChanged() { watcher.moved() }
            function onYChanged() { watcher.moved() }
            function onWidthChanged() { watcher.moved() }
            function onHeightChanged() { watcher.moved() }
            function onParentChanged() { watcher.reparented() }
        }
        onObjectAdded: (index, watcher) => {
            watcher.moved.connect(informer.followAnchor)
            watcher.reparented.connect(informer.watchAnchor)
        }
    }

    onOpened: if (autoClose) closeTimer.restart()
    onClosed: closeTimer.stop()

    Shortcut {
        sequence: "Escape"
        enabled: informer.autoClose && informer.opened
        onActivated: informer.close()
    }

    Timer {
        id: closeTimer
        interval: informer.autoCloseDuration
        onTriggered: informer.close()
    }

    // The text laid out without wrapping, only measured.
    property Text naturalText: Text {
        text: bubbleText.text
        font: bubbleText.font
        visible: false
    }

    // The text and the bubble are declared as properties and handed to contentItem and
    // background: objects that carry ids cannot be deferred, so Popup must not be given them
    // inline.
    contentItem: textItem
    background: bubbleItem

    readonly property Text textItem: Text {
        id: bubbleText
        text: informer.text
        font.family: Theme.fontFamily
        font.pixelSize: 16
        wrapMode: Text.Wrap
        color: Theme.colours.textChecked
    }

    // The bubble is a rounded rectangle and the arrow a square turned by 45 degrees, half of it
    // under the bubble: plain items, drawn alike by every scene graph backend.
    readonly property Item bubbleItem: Item {
        id: bubble

        // The arrow's tip in the bubble's own coordinates, held clear of the rounded corners.
        readonly property real tipX: Math.max(informer.bubbleRadius + informer.arrowHeight,
                                              Math.min(informer.absArrowPosX - informer.x,
                                                       width - informer.bubbleRadius - informer.arrowHeight))

        Rectangle {
            id: arrow
            width: informer.arrowHeight * Math.SQRT2
            height: width
            x: bubble.tipX - width / 2
            y: informer.up ? informer.arrowHeight - height / 2 : bubble.height - informer.arrowHeight - height / 2
            rotation: 45
            color: informer.color
        }

        Rectangle {
            y: informer.up ? informer.arrowHeight : 0
            width: bubble.width
            height: bubble.height - informer.arrowHeight
            radius: informer.bubbleRadius
            color: informer.color
        }
    }
}
