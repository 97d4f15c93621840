import QtQuick
import QtQuick.Controls
import QtTest
import ActivationManager

// The window from the keyboard: Tab reaches every control and link of a page and rings the one
// it reached (read back from the drawn pixels), Return and keypad Enter press the focused button,
// Escape cancels, and a menu or page shown again has no control chosen.
PageHost {
    id: host

    TestCase {
        id: testCase

        name: "Keyboard"
        when: windowShown

        readonly property string ringColour: "#40acff"

        function init() {
            failOnWarning(/.*/)
            fakes.reset()
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
        }

        function signIn() {
            fakes.set("loggedInState", LoggedInStateQML.LoggedInAsSingleUser)
            fakes.set("loggedIn", true)
            fakes.set("username", "Ada Lovelace")
        }

        function child(parent, objectName) {
            const item = findChild(parent, objectName)
            verify(item !== null, "no " + objectName)
            return item
        }

        function focusedName() {
            const item = host.Window.activeFocusItem
            return item ? item.objectName : ""
        }

        // Whether the ring is drawn around the box (in item's coordinates): across the middle of
        // each side, a pixel near the ring's middle line has its colour. reach is the ring's outer
        // edge's distance from the box, outward: 4 for a control or a link (2 pixels apart, 2
        // wide), -2 inside a row that fills its menu. The renderer sets edges on whole pixels, so
        // the line is looked for 2 pixels either side.
        function ringedBox(item, box, reach, frame) {
            const area = item.mapToItem(host, box.x, box.y, box.width, box.height)
            const line = reach - 1
            const middleX = area.x + area.width / 2, middleY = area.y + area.height / 2
            const sides = [[area.x - line, middleY, -1, 0], [area.x + area.width + line, middleY, 1, 0],
                           [middleX, area.y - line, 0, -1], [middleX, area.y + area.height + line, 0, 1]]
            return sides.every(side => {
                for (let step = -2; step <= 2; ++step) {
                    const x = Math.floor(side[0] + step * side[2]), y = Math.floor(side[1] + step * side[3])
                    if (isRingColour(frame.pixel(x, y)))
                        return true
                }
                return false
            })
        }

        // Whether item is drawn focused: a label around its focused link, a control around itself.
        function drawnFocused(item, frame, inside) {
            const image = frame !== undefined ? frame : grabImage(host)
            const box = item.focusedLinkArea !== undefined ? item.focusedLinkArea : Qt.rect(0, 0, item.width, item.height)
            return box.width > 0 && ringedBox(item, box, inside ? -2 : 4, image)
        }

        // The ring's colour, give or take the smoothing of a round ring's edge.
        function isRingColour(colour) {
            const ring = Qt.color(ringColour)
            return Math.abs(colour.r - ring.r) < 0.05 && Math.abs(colour.g - ring.g) < 0.05
                    && Math.abs(colour.b - ring.b) < 0.05
        }

        // The WCAG contrast ratio of two colours.
        function contrast(first, second) {
            const luminance = (colour) => [[colour.r, 0.2126], [colour.g, 0.7152], [colour.b, 0.0722]].reduce(
                (sum, part) => sum + part[1] * (part[0] <= 0.03928 ? part[0] / 12.92
                                                                    : Math.pow((part[0] + 0.055) / 1.055, 2.4)), 0)
            const a = luminance(first), b = luminance(second)
            return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
        }

        // How many of the frame's pixels have the ring's colour, every 2 pixels across and down
        // (the ring is 2 pixels wide).
        function ringPixels(frame) {
            let count = 0
            for (let y = 0; y < host.height; y += 2)
                for (let x = 0; x < host.width; x += 2)
                    if (isRingColour(frame.pixel(x, y)))
                        ++count
            return count
        }

        function showPage(page, properties) {
            const shown = host.show(page, properties)
            waitForRendering(shown)
            return shown
        }

        function applications(count) {
            let names = []
            for (let index = 1; index <= count; ++index)
                names.push("Application " + index)
            return names
        }

        // The Tab stops of every page, in order; after the last, Tab comes back to the first.
        function test_tabRingsEachControlInTurn_data() {
            return [
                { tag: "LoginPage", page: "LoginPage", stops: ["userPictureArea", "signInButton"] },
                { tag: "HomePage", page: "HomePage", signedIn: true, stops: ["userPictureArea"] },
                { tag: "HomePage, signed out automatically", page: "HomePage",
                  values: { loggedInState: LoggedInStateQML.TokensExpired },
                  stops: ["userPictureArea", "tokensExpiredBannerArea"] },
                { tag: "LogoutPage", page: "LogoutPage", signedIn: true, stops: ["signOutButton", "cancelButton"] },
                { tag: "SettingsPage", page: "SettingsPage", properties: { computerName: "Studio" },
                  stops: ["computerNameField", "resetButton", "copyButton", "closeButton"] },
                { tag: "NoInternetPage", page: "NoInternetPage", stops: ["quitButton", "retryButton"] },
                { tag: "TLEConnectionErrorPage", page: "TLEConnectionErrorPage",
                  stops: ["quitButton", "supportLabel", "createDiagnosticReportButton"] },
                { tag: "ShutdownPage", page: "ShutdownPage",
                  values: { clientsToClose: ["Cubase 13"], anyClientsToClose: true, shutDownZelkClientsOnUpdate: true },
                  stops: ["cancelButton", "updateButton"] },
                { tag: "ShutdownPage, a list longer than its panel", page: "ShutdownPage",
                  values: { clientsToClose: applications(14), anyClientsToClose: true, shutDownZelkClientsOnUpdate: true },
                  stops: ["clientPanel", "cancelButton", "updateButton"] },
                { tag: "MinimumVersionPage", page: "MinimumVersionPage", stops: ["openWebsiteButton", "dismissButton"] },
                { tag: "UpdateAvailablePage", page: "UpdateAvailablePage", stops: ["dismissButton"] },
                { tag: "TokenExpiredWarningPage", page: "TokenExpiredWarningPage", stops: ["signInButton", "dismissButton"] },
                { tag: "DiagnosticReportSuccessPage", page: "DiagnosticReportSuccessPage", properties: { fileName: "report.zip" },
                  stops: ["dismissButton", "showFileLocationButton"] },
                { tag: "HomePage with an update", page: "HomePage", signedIn: true,
                  values: { updateAvailable: true, state: TdaStateQML.Running },
                  stops: ["userPictureArea", "updateAvailableButton"] }
            ]
        }

        function test_tabRingsEachControlInTurn(row) {
            if (row.signedIn)
                signIn()
            for (const key in row.values)
                fakes.set(key, row.values[key])
            const page = showPage(row.page, row.properties)
            const stops = row.stops.map(name => child(page, name))
            const first = grabImage(host)
            for (let index = 0; index < stops.length; ++index)
                verify(!drawnFocused(stops[index], first), row.stops[index] + " drawn focused before any Tab")
            for (let round = 0; round < 2; ++round) {
                for (let index = 0; index < stops.length; ++index) {
                    keyClick(Qt.Key_Tab)
                    compare(focusedName(), row.stops[index])
                    const frame = grabImage(host)
                    for (let other = 0; other < stops.length; ++other)
                        compare(drawnFocused(stops[other], frame), other === index,
                                row.stops[other] + " drawn focused after Tab to " + row.stops[index])
                    // Readable on what it stands on: at least 3:1 against the pixels just outside it.
                    const box = stops[index].mapToItem(host, 0, 0, stops[index].width, stops[index].height)
                    const outside = frame.pixel(Math.floor(box.x - 7), Math.floor(box.y + box.height / 2))
                    verify(contrast(Qt.color(ringColour), outside) >= 3, row.stops[index] + " ring on " + outside)
                }
            }
            keyClick(Qt.Key_Backtab)
            compare(focusedName(), row.stops[stops.length - 2 >= 0 ? stops.length - 2 : 0])
        }

        // A control that took the focus from a click is not ringed; the text field is, being where
        // typing goes.
        function test_aClickedControlIsNotRinged() {
            const page = showPage("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            const reset = child(page, "resetButton")
            mouseClick(reset)
            verify(reset.activeFocus)
            compare(ringPixels(grabImage(host)), 0)
            const field = child(page, "computerNameField")
            mouseClick(field)
            verify(field.activeFocus)
            verify(drawnFocused(field))
        }

        function test_returnAndEnterPressTheFocusedButton_data() {
            let rows = []
            const buttons = [
                { tag: "sign in", page: "LoginPage", tabs: 2, calls: ["signInClicked()"] },
                { tag: "sign out", page: "LogoutPage", signedIn: true, tabs: 1, calls: ["signOutConfirmed()"] },
                { tag: "sign-out cancel", page: "LogoutPage", signedIn: true, tabs: 2, calls: ["signOutAborted()"] },
                { tag: "settings reset", page: "SettingsPage", tabs: 2, calls: ["resetComputerNameFromOS()"] },
                { tag: "settings close", page: "SettingsPage", tabs: 4, calls: ["dismissSettingsPage()"] },
                { tag: "engine error quit", page: "TLEConnectionErrorPage", tabs: 1, navigation: ["quitApplication"] },
                { tag: "engine error report", page: "TLEConnectionErrorPage", tabs: 3,
                  calls: ["createDiagnosticReport(true)"] },
                { tag: "no internet retry", page: "NoInternetPage", tabs: 2, calls: ["signInClicked()"] },
                { tag: "report location", page: "DiagnosticReportSuccessPage", tabs: 2,
                  calls: ["openDiagnosticReportLocation()"] },
                { tag: "banner", page: "HomePage", values: { loggedInState: LoggedInStateQML.TokensExpired }, tabs: 2,
                  calls: ["signInClicked()"] }
            ]
            const keys = [{ name: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
                          { name: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier },
                          { name: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier }]
            for (const button of buttons)
                for (const key of keys)
                    rows.push(Object.assign({}, button, { tag: button.tag + ", " + key.name, key: key.key,
                                                          modifiers: key.modifiers }))
            return rows
        }

        function test_returnAndEnterPressTheFocusedButton(row) {
            if (row.signedIn)
                signIn()
            for (const key in row.values)
                fakes.set(key, row.values[key])
            showPage(row.page, row.page === "SettingsPage" ? { controller: fakes.settingsFormController } : {})
            for (let tab = 0; tab < row.tabs; ++tab)
                keyClick(Qt.Key_Tab)
            fakes.clearCalls()
            keyClick(row.key, row.modifiers)
            compare(fakes.calls(), row.calls || [])
            compare(host.navigation, row.navigation || [])
        }

        function test_escapeCancelsTheSignOut_data() {
            return [{ tag: "nothing chosen", tabs: 0 }, { tag: "Sign Out chosen", tabs: 1 }, { tag: "Cancel chosen", tabs: 2 }]
        }

        function test_escapeCancelsTheSignOut(row) {
            signIn()
            showPage("LogoutPage")
            for (let tab = 0; tab < row.tabs; ++tab)
                keyClick(Qt.Key_Tab)
            fakes.clearCalls()
            keyClick(Qt.Key_Escape)
            compare(fakes.calls(), ["signOutAborted()"])
        }

        function editName(page, name) {
            const field = child(page, "computerNameField")
            keyClick(Qt.Key_Tab)
            verify(field.activeFocus)
            for (const letter of name)
                keyClick(letter)
            compare(field.text, name)
            compare(page.state, "EditingCName")
            return field
        }

        function test_returnAppliesTheSettingsEdit_data() {
            return [{ tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
                    { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier }]
        }

        function test_returnAppliesTheSettingsEdit(row) {
            const page = showPage("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            const field = editName(page, "mac")
            fakes.clearCalls()
            keyClick(row.key, row.modifiers)
            compare(fakes.calls(), ["applyComputerNameChange(mac)"])
            compare(page.computerName, "mac")
            compare(page.state, "")
            verify(field.activeFocus)
            // Applied, Return asks nothing more.
            keyClick(row.key, row.modifiers)
            compare(fakes.calls(), ["applyComputerNameChange(mac)"])
        }

        function test_returnDoesNotApplyAnEmptyName() {
            const page = showPage("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            const field = editName(page, "m")
            keyClick(Qt.Key_Backspace)
            compare(field.text, "")
            fakes.clearCalls()
            keyClick(Qt.Key_Return)
            compare(fakes.calls(), [])
            compare(page.state, "EditingCName")
            compare(page.computerName, "Studio")
        }

        function test_escapeDiscardsTheSettingsEdit_data() {
            return [{ tag: "in the field", tabs: 0 }, { tag: "on the copy button", tabs: 3 }]
        }

        function test_escapeDiscardsTheSettingsEdit(row) {
            const page = showPage("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            const field = editName(page, "mac")
            for (let tab = 0; tab < row.tabs; ++tab)
                keyClick(Qt.Key_Tab)
            fakes.clearCalls()
            keyClick(Qt.Key_Escape)
            compare(field.text, "Studio")
            compare(page.computerName, "Studio")
            compare(page.state, "")
            compare(fakes.calls(), [])
        }

        // The support line's link is a Tab stop of its own, ringed around the link's words, and
        // opens with Space, Return or keypad Enter.
        function test_theSupportLinkOpensFromTheKeyboard_data() {
            return [{ tag: "Space", key: Qt.Key_Space, modifiers: Qt.NoModifier },
                    { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
                    { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier }]
        }

        function test_theSupportLinkOpensFromTheKeyboard(row) {
            fakes.set("redirectProviderURL", "https://redirect.example")
            const page = showPage("TLEConnectionErrorPage")
            const label = child(page, "supportLabel")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "supportLabel")
            const area = label.focusedLinkArea
            compare(label.linkAt(area.x + area.width / 2, area.y + area.height / 2),
                    "https://redirect.example/tam-contact-support?lang=EN")
            verify(drawnFocused(label))
            // The ring holds the link's words and nothing of the sentence before them.
            compare(label.linkAt(area.x - 2, area.y + area.height / 2), "")
            verify(area.width < label.width / 2, area.width)
            keyClick(row.key, row.modifiers)
            compare(fakes.openedUrls(), ["https://redirect.example/tam-contact-support?lang=EN"])
        }

        // Every link of a label is a Tab stop, in order, and opens from the keyboard with the
        // target a click on it gives.
        function test_eachLinkOfALabelIsATabStop() {
            const label = Qt.createQmlObject(
                        'import QtQuick; import TAMStyle.Controls; Label {'
                        + ' width: 400; textFormat: Text.RichText; wrapMode: Text.Wrap;'
                        + ' text: \'See <a href="https://one.example/?a=1&amp;b=2">the first</a> or'
                        + ' <a href=\"https://two.example/&#x41;\">the second</a> page.\';'
                        + ' property var opened: []; onLinkActivated: (link) => opened.push(link) }', host)
            keyClick(Qt.Key_Tab)
            verify(label.activeFocus)
            const copy = (area) => Qt.rect(area.x, area.y, area.width, area.height)
            const first = copy(label.focusedLinkArea)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Tab)
            verify(label.activeFocus)
            const second = copy(label.focusedLinkArea)
            verify(second.x > first.x + first.width, JSON.stringify(first) + " " + JSON.stringify(second))
            keyClick(Qt.Key_Space)
            const keyed = label.opened.slice()
            compare(keyed.length, 2)
            label.opened = []
            mouseClick(label, first.x + first.width / 2, first.y + first.height / 2)
            mouseClick(label, second.x + second.width / 2, second.y + second.height / 2)
            compare(keyed, label.opened)
            compare(keyed, ["https://one.example/?a=1&b=2", "https://two.example/A"])
            keyClick(Qt.Key_Backtab)
            verify(label.activeFocus)
            compare(label.focusedLinkArea, first)
            label.destroy()
        }

        function openMenuFromTheKeyboard(page) {
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "userPictureArea")
            keyClick(Qt.Key_Return)
            const menu = child(page, "userMenu")
            tryCompare(menu, "opened", true)
            return menu
        }

        // The menu opens from the keyboard with no item chosen, and the focus an item had is not
        // kept when it closes: Space and Return then press nothing.
        function test_theUserMenuOpensWithNothingChosen() {
            signIn()
            const page = showPage("HomePage")
            const menu = openMenuFromTheKeyboard(page)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "diagnosticReportButton")
            verify(drawnFocused(child(menu.contentItem, "diagnosticReportButton"), undefined, true))
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)

            mouseClick(child(page, "userPictureArea"))
            tryCompare(menu, "opened", true)
            compare(ringPixels(grabImage(host)), 0)
            fakes.clearCalls()
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Return)
            compare(fakes.calls(), [])
            verify(menu.visible)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
        }

        // Down chooses the first item, Up from there the last; Return presses the chosen one.
        function test_arrowsChooseTheUserMenuItems_data() {
            return [
                { tag: "Down", keys: [Qt.Key_Down], item: "myTarvolineButton", calls: ["launchTarvolineIDAccountURL()"] },
                { tag: "Down twice", keys: [Qt.Key_Down, Qt.Key_Down], item: "settingsButton",
                  calls: ["requestSettingsPage()"] },
                { tag: "Up", keys: [Qt.Key_Up], item: "signOutButton", calls: ["signOutRequested()"] },
                { tag: "Down, Up", keys: [Qt.Key_Down, Qt.Key_Up], item: "signOutButton", calls: ["signOutRequested()"] }
            ]
        }

        function test_arrowsChooseTheUserMenuItems(row) {
            signIn()
            const page = showPage("HomePage")
            const menu = openMenuFromTheKeyboard(page)
            for (const key of row.keys)
                keyClick(key)
            compare(focusedName(), row.item)
            verify(drawnFocused(child(menu.contentItem, row.item), undefined, true))
            fakes.clearCalls()
            keyClick(Qt.Key_Return)
            compare(fakes.calls(), row.calls)
            tryCompare(menu, "visible", false)
        }

        // A page that comes back to the top has no control chosen: the one that pressed on to the
        // next page is neither ringed nor pressed by Return.
        function test_aPageShownAgainHasNothingChosen() {
            const page = showPage("LoginPage")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "signInButton")
            host.stack.push("qrc:/qml/LoadingPage.qml", {}, StackView.Immediate)
            host.stack.pop(StackView.Immediate)
            compare(host.stack.currentItem, page)
            compare(ringPixels(grabImage(host)), 0)
            fakes.clearCalls()
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            compare(fakes.calls(), [])
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "userPictureArea")
        }

        // Whether the list shows the whole of its index-th name.
        function wholeInView(list, index) {
            const line = list.itemAtIndex(index)
            return line !== null && line.y >= list.contentY - 0.5
                    && line.y + line.height <= list.contentY + list.height + 0.5
        }

        // With more applications than its panel shows, the list is read from the keyboard: from
        // one end, a key pressed until the view stops moving brings every name wholly into view
        // on the way (Home and End at once) and stops at the other end.
        function test_aLongShutdownListScrollsFromTheKeyboard_data() {
            return [
                { tag: "Down", key: Qt.Key_Down, fromEnd: false },
                { tag: "Page Down", key: Qt.Key_PageDown, fromEnd: false },
                { tag: "End", key: Qt.Key_End, fromEnd: false, jumps: true },
                { tag: "Up", key: Qt.Key_Up, fromEnd: true },
                { tag: "Page Up", key: Qt.Key_PageUp, fromEnd: true },
                { tag: "Home", key: Qt.Key_Home, fromEnd: true, jumps: true }
            ]
        }

        function test_aLongShutdownListScrollsFromTheKeyboard(row) {
            const count = 14
            fakes.set("clientsToClose", applications(count))
            const page = showPage("ShutdownPage")
            const list = child(page, "clientList")
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "clientPanel")
            tryVerify(() => list.itemAtIndex(count - 1) !== null)
            verify(!wholeInView(list, count - 1))
            if (row.fromEnd) {
                keyClick(Qt.Key_End)
                verify(wholeInView(list, count - 1))
            }
            let seen = new Set()
            const look = () => {
                for (let index = 0; index < count; ++index)
                    if (wholeInView(list, index))
                        seen.add(index)
            }
            look()
            let presses = 0
            for (let moved = true; moved && presses < 100; ++presses) {
                const before = list.contentY
                keyClick(row.key)
                look()
                moved = list.contentY !== before
            }
            compare(focusedName(), "clientPanel")
            verify(wholeInView(list, row.fromEnd ? 0 : count - 1))
            if (row.jumps)
                compare(presses, 2)
            else
                compare(seen.size, count)
        }

        // A list that fits its panel is no Tab stop and leaves the keys alone.
        function test_aShortShutdownListIsNoTabStop() {
            fakes.set("clientsToClose", applications(3))
            fakes.set("shutDownZelkClientsOnUpdate", true)
            const page = showPage("ShutdownPage")
            const list = child(page, "clientList")
            keyClick(Qt.Key_Tab)
            compare(focusedName(), "cancelButton")
            keyClick(Qt.Key_End)
            compare(list.contentY, list.originY)
        }

        // A long list that holds the focus when applications quit and shrinks to names that all
        // fit leaves the Tab order: the focus goes on to the page's next control, ringed, and Tab
        // no longer stops at the list. Shrinking while the focus is elsewhere moves nothing, and a
        // list still too long after a change keeps the focus.
        function test_aListThatShrinksToFitLeavesTheTabOrder_data() {
            return [
                { tag: "to one name, the cancel button next", remaining: 1, cancelShown: true,
                  next: "cancelButton", stops: ["cancelButton", "updateButton"] },
                { tag: "to three names, the update button next", remaining: 3, cancelShown: false,
                  next: "updateButton", stops: ["updateButton"] },
                { tag: "to none", remaining: 0, cancelShown: true,
                  next: "cancelButton", stops: ["cancelButton", "updateButton"] },
                { tag: "to a list still too long", remaining: 13, cancelShown: true,
                  next: "clientPanel", stops: ["clientPanel", "cancelButton", "updateButton"] },
                { tag: "while the focus is on the update button", remaining: 1, cancelShown: true, tabs: 3,
                  next: "updateButton", stops: ["cancelButton", "updateButton"] }
            ]
        }

        function test_aListThatShrinksToFitLeavesTheTabOrder(row) {
            fakes.set("clientsToClose", applications(14))
            fakes.set("anyClientsToClose", row.cancelShown)
            fakes.set("shutDownZelkClientsOnUpdate", row.cancelShown)
            const page = showPage("ShutdownPage")
            const panel = child(page, "clientPanel")
            for (let tab = 0; tab < (row.tabs !== undefined ? row.tabs : 1); ++tab)
                keyClick(Qt.Key_Tab)
            if (row.tabs === undefined) {
                compare(focusedName(), "clientPanel")
                verify(drawnFocused(panel))
            }
            fakes.set("clientsToClose", applications(row.remaining))
            fakes.set("anyClientsToClose", row.cancelShown && row.remaining > 0)
            waitForRendering(page)
            compare(focusedName(), row.next)
            const frame = grabImage(host)
            verify(drawnFocused(child(page, row.next), frame), row.next + " not ringed")
            if (row.next !== "clientPanel")
                verify(!drawnFocused(panel, frame), "the list still ringed")
            // One whole round of Tab from the focused control meets exactly the page's stops.
            let met = []
            for (let tab = 0; tab < row.stops.length; ++tab) {
                keyClick(Qt.Key_Tab)
                met.push(focusedName())
            }
            compare(met.slice().sort(), row.stops.slice().sort())
            compare(focusedName(), row.next)
        }

        // While an informer shows, the focus stays where it was, ringed, Tab goes on moving it,
        // and Escape closes the bubble without pressing anything.
        function test_tabMovesWhileAnInformerShows_data() {
            return [
                { tag: "LoginPage", page: "LoginPage", tabs: 2, next: "userPictureArea" },
                { tag: "NoInternetPage", page: "NoInternetPage", tabs: 2, next: "quitButton" },
                { tag: "TokenExpiredWarningPage", page: "TokenExpiredWarningPage", tabs: 1, next: "dismissButton" }
            ]
        }

        function test_tabMovesWhileAnInformerShows(row) {
            fakes.set("connectedToInternet", false)
            const page = showPage(row.page)
            const informer = child(page, "informer")
            // Open until told otherwise: the test must not race the bubble's own closing.
            informer.autoCloseDuration = 24 * 3600 * 1000
            for (let tab = 0; tab < row.tabs; ++tab)
                keyClick(Qt.Key_Tab)
            const pressed = host.Window.activeFocusItem
            keyClick(Qt.Key_Return)
            Desktop.actions.signInClickedResponseReceived(true)
            tryCompare(informer, "opened", true)
            verify(pressed.activeFocus)
            verify(drawnFocused(pressed))
            keyClick(Qt.Key_Tab)
            compare(focusedName(), row.next)
            verify(drawnFocused(child(page, row.next)))
            keyClick(Qt.Key_Backtab)
            verify(pressed.activeFocus)
            verify(drawnFocused(pressed))
            verify(informer.opened)
            fakes.clearCalls()
            keyClick(Qt.Key_Escape)
            tryCompare(informer, "visible", false)
            compare(fakes.calls(), [])
            compare(host.navigation, [])
            verify(pressed.activeFocus)
        }
    }
}
