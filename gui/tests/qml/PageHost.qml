import QtQuick
import QtQuick.Controls
import TAMStyle.Controls as TAM
import Components

// Hosts pages for the page tests as the window does: in a page stack, answering the pages'
// requests (Navigator) by recording them under the window's function names.
Item {
    id: host

    property var navigation: []
    property alias stack: stack

    width: 882
    height: 590

    Connections {
        target: Navigator

        function onQuitRequested() { host.navigation.push("quitApplication") }
        function onDismissRequested() { host.navigation.push("dismissCurrentPage") }
        function onBackRequested() { host.navigation.push("popBackOnePage") }
        function onHomeRequested() { host.navigation.push("popBackToHomePage") }
    }

    // Shows page (a file name in the pages' folder) as the only page, active, with the keyboard
    // focus in the stack as the window has it.
    function show(page, properties) {
        navigation = []
        stack.clear(StackView.Immediate)
        stack.forceActiveFocus()
        return stack.push("qrc:/qml/" + page + ".qml", properties !== undefined ? properties : {}, StackView.Immediate)
    }

    // Every visible text below item: labels, buttons, list lines.
    function visibleTexts(item) {
        let texts = []
        if (!item.visible)
            return texts
        if (typeof item.text === "string" && item.text !== "" && !(item instanceof Text && item.parent
                                                                     && item.parent.text === item.text))
            texts.push(item.text)
        for (let index = 0; index < item.children.length; ++index)
            texts = texts.concat(visibleTexts(item.children[index]))
        return texts
    }

    TAM.StackView {
        id: stack
        anchors.fill: parent
    }
}
