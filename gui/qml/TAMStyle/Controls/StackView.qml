import QtQuick
import QtQuick.Templates as T

// Push, pop and replace slide horizontally by the view's width in 400 ms, mirrored for
// right-to-left layouts. The view takes its window's focus, so that its current page receives
// the keys.
T.StackView {
    id: control

    readonly property int slideDistance: control.mirrored ? -control.width : control.width

    focus: true

    component Slide: XAnimator {
        duration: 400
        easing.type: Easing.OutCubic
    }

    pushEnter: Transition { Slide { from: control.slideDistance; to: 0 } }
    pushExit: Transition { Slide { from: 0; to: -control.slideDistance } }
    popEnter: Transition { Slide { from: -control.slideDistance; to: 0 } }
    popExit: Transition { Slide { from: 0; to: control.slideDistance } }
    replaceEnter: Transition { Slide { from: control.slideDistance; to: 0 } }
    replaceExit: Transition { Slide { from: 0; to: -control.slideDistance } }
}
