import QtQuick
import QtQuick.Controls
import QtTest
import TAMStyle.Controls as TAM
import ActivationManager

// The dark theme as drawn: colours read back from rendered pixels (software renderer, so the
// colours are exact), and the interface font.
PageHost {
    id: host

    TestCase {
        name: "Theme"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            fakes.reset()
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
        }

        // The window's pixel at item's point (grabImage crops by parent coordinates, so the
        // whole host is grabbed and the point mapped into it).
        function pixelOf(item, x, y) {
            const point = item.mapToItem(host, x, y)
            return grabImage(host).pixel(Math.round(point.x), Math.round(point.y))
        }

        function test_pageBackgroundAndLowerPanel() {
            const page = host.show("HomePage")
            waitForRendering(page)
            compare(pixelOf(page, 5, 100), "#31323e")
            const panel = page.footer
            compare(panel.height, 54)
            compare(panel.y + panel.height, page.height)
            // Away from the logo (left), the centred row (empty here) and the version (right).
            compare(pixelOf(panel, 250, 50), "#1a1b2b")
        }

        function test_buttons_data() {
            return [
                { tag: "highlighted", page: "LoginPage", button: "signInButton", colour: "#0b5ca3" },
                { tag: "plain", page: "LogoutPage", button: "cancelButton", colour: "#656575" },
                { tag: "token expired, sign in", page: "TokenExpiredWarningPage", button: "signInButton",
                  colour: "#656575" }
            ]
        }

        function test_buttons(row) {
            const page = host.show(row.page)
            waitForRendering(page)
            const button = findChild(page, row.button)
            // Inside the left padding, clear of the rounded corners and of the text.
            compare(pixelOf(button, 12, button.height / 2), row.colour)
        }

        // The support link in the text's colour: no pixel of the line is bluer than it is grey,
        // and its underline is a run of white pixels.
        function test_supportLinkInTheTextColour() {
            const page = host.show("TLEConnectionErrorPage")
            const label = findChild(page, "supportLabel")
            tryVerify(() => label.text !== "")
            waitForRendering(page)
            const image = grabImage(host)
            const origin = label.mapToItem(host, 0, 0)
            let blue = 0, white = 0
            for (let y = Math.ceil(origin.y); y < origin.y + label.height; ++y) {
                let run = 0
                for (let x = Math.ceil(origin.x); x < origin.x + label.width; ++x) {
                    const colour = image.pixel(x, y)
                    if (colour.b - Math.max(colour.r, colour.g) > 0.2)
                        ++blue
                    run = String(colour) === "#ffffff" ? run + 1 : 0
                    white = Math.max(white, run)
                }
            }
            compare(blue, 0)
            verify(white >= 40, white)  // the underline of "Tarvoline Support"
        }

        // Thirteen applications overflow the list's panel: its scroll bar is drawn, with the
        // pointer nowhere near it.
        function test_shutdownListScrollBarIsDrawn() {
            let names = []
            for (let index = 1; index <= 13; ++index)
                names.push("Application " + index)
            fakes.set("clientsToClose", names)
            const page = host.show("ShutdownPage")
            const list = findChild(page, "clientList")
            const bar = list.ScrollBar.vertical
            tryVerify(() => bar.size > 0 && bar.size < 1)
            waitForRendering(page)
            const handle = bar.contentItem
            compare(pixelOf(handle, handle.width / 2, handle.height / 2), "#656575")
        }

        // Whether a pixel carries the white of the names' text (the scroll bar's handle is a
        // darker grey).
        function isInk(colour) {
            return colour.r > 0.6 && colour.g > 0.6 && colour.b > 0.6
        }

        function showLongShutdownList() {
            // Long names of words, and of one word that can only break where the line is full.
            let names = []
            for (let index = 1; index <= 13; ++index)
                names.push(index % 3 === 1 ? "Tarvoline Rirovivoza Vadedar Studio Edition with the Extended Instrument Library " + index
                           : index % 3 === 2 ? "TarvolineRirovivozaVadedarStudioEditionWithTheExtendedInstrumentLibrary" + index
                                             : "Application " + index)
            fakes.set("clientsToClose", names)
            const page = host.show("ShutdownPage")
            const list = findChild(page, "clientList")
            tryVerify(() => list.ScrollBar.vertical.size > 0 && list.ScrollBar.vertical.size < 1)
            waitForRendering(page)
            return list
        }

        // Every name is set apart from the next, and a name that wraps is marked at its start
        // only: its second line is indented under its first, with nothing drawn before it.
        function test_shutdownListSetsItsNamesApart() {
            const list = showLongShutdownList()
            const first = list.itemAtIndex(0), second = list.itemAtIndex(1)
            verify(first.lineCount >= 2, first.lineCount)
            verify(second.y - (first.y + first.height) >= 6, second.y - (first.y + first.height))

            const image = grabImage(host)
            const origin = first.mapToItem(host, 0, 0)
            const lineHeight = first.contentHeight / first.lineCount
            const inkBeforeText = (top) => {
                let ink = 0
                for (let y = Math.ceil(origin.y + top); y < origin.y + top + lineHeight; ++y)
                    for (let x = Math.ceil(origin.x); x < origin.x + first.leftPadding - 2; ++x)
                        ink += isInk(image.pixel(x, y)) ? 1 : 0
                return ink
            }
            verify(first.leftPadding >= 12, first.leftPadding)
            verify(inkBeforeText(0) > 0, "no mark before the name")
            compare(inkBeforeText(lineHeight), 0)
        }

        // No name's ink comes within 4 pixels of the scroll bar's lane.
        function test_shutdownListKeepsItsNamesClearOfTheScrollBar() {
            const list = showLongShutdownList()
            const bar = list.ScrollBar.vertical
            verify(bar.visible && bar.contentItem.opacity === 1.0)
            const image = grabImage(host)
            const lane = bar.mapToItem(host, 0, 0)
            let ink = 0
            for (let y = Math.ceil(lane.y); y < lane.y + bar.height; ++y)
                for (let x = Math.floor(lane.x) - 4; x < lane.x + bar.width; ++x)
                    ink += isInk(image.pixel(x, y)) ? 1 : 0
            compare(ink, 0)
        }

        // The user menu's left border is one pixel of "#6B6B6B" along its whole height, signed
        // in or out.
        function test_userMenuBorderRunsItsWholeHeight_data() {
            return [{ tag: "signed out", signedIn: false }, { tag: "signed in", signedIn: true }]
        }

        function test_userMenuBorderRunsItsWholeHeight(row) {
            if (row.signedIn) {
                fakes.set("loggedInState", LoggedInStateQML.LoggedInAsSingleUser)
                fakes.set("loggedIn", true)
                fakes.set("username", "Ada Lovelace")
            }
            const page = host.show("HomePage")
            mouseClick(findChild(page, "userPictureArea"))
            const menu = findChild(page, "userMenu")
            tryCompare(menu, "opened", true)
            tryCompare(menu, "opacity", 1.0)
            waitForRendering(page)
            const image = grabImage(host)
            const origin = menu.background.mapToItem(host, 0, 0)
            const left = Math.round(origin.x)
            let off = []
            for (let y = Math.ceil(origin.y); y < origin.y + menu.height - 1; ++y)
                if (String(image.pixel(left, y)) !== "#6b6b6b")
                    off.push(y - Math.ceil(origin.y))
            compare(off, [])
            verify(String(image.pixel(left + 1, Math.round(origin.y + menu.height / 2))) !== "#6b6b6b")
            menu.close()
            tryCompare(menu, "visible", false)
        }

        function test_informer() {
            fakes.set("connectedToInternet", false)
            const page = host.show("LoginPage")
            waitForRendering(page)
            const informer = findChild(page, "informer")
            Desktop.actions.signInClickedResponseReceived(true)
            tryCompare(informer, "opened", true)
            const bubble = informer.background
            // Read until the fade-in has reached a drawn frame.
            tryVerify(() => String(pixelOf(bubble, bubble.width / 2, bubble.height - 12)) === "#fad990",
                      5000, String(pixelOf(bubble, bubble.width / 2, bubble.height - 12)))
            informer.close()
            tryCompare(informer, "visible", false)
        }

        // ":/qtquickcontrols2.conf" makes the style's controls those of QtQuick.Controls.
        function test_styleConfigurationSelectsTheStyle() {
            const label = Qt.createQmlObject('import QtQuick.Controls; Label { text: "styled" }', host)
            compare(label.color, "#ffffff")
            compare(label.fontInfo.family, "Work Sans")
            label.destroy()
        }

        function test_labelFontIsWorkSans() {
            const label = Qt.createQmlObject('import TAMStyle.Controls; Label { text: "Work Sans" }', host)
            compare(label.fontInfo.family, "Work Sans")
            label.destroy()
        }
    }
}
