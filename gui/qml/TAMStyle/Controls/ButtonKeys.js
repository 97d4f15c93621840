.pragma library

// Return and keypad Enter press the focused button as Space does (the buttons handle Space
// themselves), which is what a desktop's dialogs do with both keys. A key held down presses
// once.
function press(button, event) {
    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
        return
    event.accepted = true
    if (!event.isAutoRepeat)
        button.clicked()
}
