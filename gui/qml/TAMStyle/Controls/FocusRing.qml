import QtQuick
import TAMStyle.Themes

// The mark of the control that holds the keyboard focus: a ring in the focus colour around its
// parent. It lies outside the parent's edge, `gap` pixels away, so that it stands on the page
// rather than on the control's own colour; `inside` draws it within the edge instead, for rows
// that fill their menu or list. `edgeRadius` is the parent's corner radius, which the ring's
// corners follow.
//
// The ring shows while `owner` (the control, by default the parent) holds the focus and that
// focus came from the keyboard (or, with `anyFocus`, however it came). A control given the focus
// back when a popup or another window lets it go is told no reason of its own
// (Qt.PopupFocusReason, Qt.ActiveWindowFocusReason), so the reason it had before holds: the
// control a key presses stays drawn focused after a menu or a message closed.
Rectangle {
    id: ring

    // Untyped: a control or a text field, both of which tell their focus reason.
    property var owner: parent
    property bool anyFocus: false
    property bool inside: false
    property real gap: Theme.sizes.focusRingGap
    property real edgeRadius: 0

    property bool keyboardFocus: false
    // From the parent's edge out to the ring's outer edge.
    readonly property real reach: inside ? -gap : gap + border.width

    visible: owner.activeFocus && (anyFocus || keyboardFocus)
    anchors.fill: parent
    anchors.margins: -reach
    radius: Math.max(0, edgeRadius + reach)
    color: Theme.colours.transparent
    border.width: Theme.sizes.focusRingWidth
    border.color: Theme.colours.focusRing

    Connections {
        target: ring.anyFocus ? null : ring.owner

        function onFocusReasonChanged() {
            const reason = ring.owner.focusReason
            if (reason !== Qt.PopupFocusReason && reason !== Qt.ActiveWindowFocusReason)
                ring.keyboardFocus = reason === Qt.TabFocusReason || reason === Qt.BacktabFocusReason
                                     || reason === Qt.ShortcutFocusReason
        }
    }
}
