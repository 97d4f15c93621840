import QtQml

QtObject {
    readonly property int borderWidth: 2
    readonly property int smallPadding: 4
    readonly property int mediumPadding: 8
    readonly property int spacing: 8
    readonly property int iconSize: 20
    readonly property int indicatorSize: 20
    readonly property int scrollBarSize: 10
    readonly property int scrollBarRadius: 5
    readonly property int editFieldHeight: 16
    readonly property int switchIndicatorSize: 16
    readonly property int buttonBorderWidth: 0
    readonly property int headerLabelFontSize: 28
    readonly property int controlHeight: 34
    readonly property int controlRadius: 6
    readonly property int buttonVerticalPadding: 0
    readonly property int focusRingWidth: 2
    // Between a control's edge and its focus ring, so that the ring stands on the page and not
    // on the control's own colour.
    readonly property int focusRingGap: 2
}
