import QtQuick
import QtQuick.Controls
import TAMStyle.Controls as TAM

// Hosts pages for the page tests as the window does: in a page stack, with the window's
// navigation functions, which here only record their calls.
Item {
    id: host

    property var navigation: []
    property alias stack: stack

    width: 882
    height: 590

    function quitApplication() { navigation.push("quitApplication") }
    function dismissCurrentPage() { navigation.push("dismissCurrentPage") }
    function popBackOnePage() { navigation.push("popBackOnePage") }
    function popBackToHomePage() { navigation.push("popBackToHomePage") }

    // Shows page (a file name in the pages' folder) as the only page, active.
    function show(page, properties) {
        navigation = []
        stack.clear(StackView.Immediate)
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
