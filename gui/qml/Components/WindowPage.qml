import QtQuick
import QtQuick.Controls
import TAMStyle.Controls as TAM

// A page of the window's stack. Its name (one of PageNames) is what the window finds it by and
// what its log lines show.
TAM.Page {
    property string name: ""

    // A page starts with no control chosen each time it comes to the top. The stack would give
    // back the focus a control had when the page was covered, but not as keyboard focus: the
    // control would not be drawn focused, and Space or Return would press it unseen.
    StackView.onActivating: contentItem.focus = true

    // The lower panel is set as the footer before a page's content is made, which would put it
    // first in the Tab order; moved to the end of the page's children, it comes after the
    // content, as it is read.
    Component.onCompleted: {
        if (footer) {
            footer.parent = null
            footer.parent = this
        }
    }
}
