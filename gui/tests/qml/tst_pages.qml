import QtQuick
import QtQuick.Controls
import QtTest
import ActivationManager

PageHost {
    id: host

    TestCase {
        id: testCase

        name: "Pages"
        when: windowShown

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
            fakes.set("email", "user@example.com")
            fakes.set("username", "Ada Lovelace")
        }

        function button(page, objectName) {
            const item = findChild(page, objectName)
            verify(item !== null, "no " + objectName)
            return item
        }

        function test_texts_data() {
            return [
                { tag: "HomePage signed in", page: "HomePage", signedIn: true,
                  texts: ["Signed in: <strong>user@example.com</strong>", "1.10.0.1489"] },
                { tag: "LoadingPage", page: "LoadingPage", texts: ["Loading, please wait..."] },
                { tag: "LoginPage", page: "LoginPage",
                  texts: ["Welcome! To activate your software, please sign in.", "Sign In...",
                          "If you do not have an account, you can create one as part of the sign-in process."],
                  absent: ["If you do not see the sign-in form in your browser, click the \"Sign In\" button again."] },
                { tag: "LoginPage while signing in", page: "LoginPage", values: { loggingIn: true },
                  texts: ["If you do not see the sign-in form in your browser, click the \"Sign In\" button again."] },
                { tag: "LogoutPage", page: "LogoutPage", texts: ["Confirm Sign-out", "Sign Out", "Cancel"] },
                { tag: "SettingsPage", page: "SettingsPage", properties: { computerName: "Studio" },
                  texts: ["Settings", "This Computer", "Computer Name", "Studio", "Reset", "Close"] },
                { tag: "NoInternetPage", page: "NoInternetPage",
                  texts: ["We are sorry, a network problem occurred.",
                          "Please ensure you are connected to the Internet. If the problem persists, please try again later.",
                          "Quit", "Retry"] },
                { tag: "TLEConnectionErrorPage", page: "TLEConnectionErrorPage",
                  texts: ["Tarvoline Dudever Aduriz is Not Responding",
                          "An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.\nPlease restart your computer and try again.",
                          "Quit", "Create Diagnostic Report",
                          "If the problem persists, you can create a diagnostic report to send to <html><style type=\"text/css\"></style><a style=\"color:#ffffff; text-decoration:underline\" href=\"https://www.tarvoline.com\">Tarvoline Support</a></html>."] },
                { tag: "ShutdownPage", page: "ShutdownPage",
                  values: { applicationNameToUpdate: "Tarvoline Rirovivoza Vadedar", clientsToClose: ["Cubase 13", "Dorico 5"],
                              anyClientsToClose: true, shutDownZelkClientsOnUpdate: true },
                  texts: ["Close Applications to Install Update",
                          "The following applications must be closed before the <strong>Tarvoline Rirovivoza Vadedar</strong> update can proceed.",
                          "Cubase 13", "Dorico 5",
                          "Please save your work, close the applications and click 'Quit & Install Update'.",
                          "Quit & Install Update", "Cancel Update Process"] },
                { tag: "ShutdownPage when the clients close by themselves", page: "ShutdownPage",
                  values: { clientsToClose: ["Cubase 13"], anyClientsToClose: true },
                  texts: ["Please save your work and close the applications. The update will be installed automatically.", "OK"] },
                { tag: "MinimumVersionPage", page: "MinimumVersionPage", values: { minimumVersionWarningAppName: "Cubase" },
                  texts: ["Update Required",
                          "An update to the <strong>Tarvoline Rirovivoza Vadedar</strong> is required to continue with <strong>Cubase</strong>.",
                          "Please check the <strong>Tarvoline Voverudi Zuvovarur</strong> to install the latest updates.",
                          "Open Website...", "Dismiss"] },
                { tag: "UpdateAvailablePage", page: "UpdateAvailablePage", runtimeClient: { latestAvailableVersion: "1.11.0" },
                  texts: ["Restart Tarvoline Voverudi Zuvovarur",
                          "Version <strong>1.11.0</strong> of the <strong>Tarvoline Rirovivoza Vadedar</strong> is available.",
                          "Please quit the separate application <strong>Tarvoline Voverudi Zuvovarur</strong> and start it again to install the update.",
                          "Dismiss"] },
                { tag: "UpdateAvailablePage without a runtime client", page: "UpdateAvailablePage", noRuntimeClient: true,
                  texts: ["Version <strong></strong> of the <strong>Tarvoline Rirovivoza Vadedar</strong> is available."] },
                { tag: "TokenExpiredWarningPage", page: "TokenExpiredWarningPage",
                  texts: ["You were signed out automatically.", "Sign In...", "Dismiss"] },
                { tag: "DiagnosticReportSuccessPage", page: "DiagnosticReportSuccessPage", properties: { fileName: "report.zip" },
                  texts: ["Diagnostic Report Created", "The archive <b>report.zip</b> was saved to the Desktop.", "Dismiss",
                          "Show File Location"] }
            ]
        }

        function test_texts(row) {
            if (row.signedIn)
                signIn()
            for (const key in row.values)
                fakes.set(key, row.values[key])
            for (const key in row.runtimeClient)
                fakes.set(key, row.runtimeClient[key])
            if (row.noRuntimeClient)
                fakes.setRuntimeClientPresent(false)
            const page = host.show(row.page, row.properties)
            compare(page.name, row.page)
            waitForRendering(page)
            const texts = host.visibleTexts(page)
            for (const text of row.texts)
                verify(texts.indexOf(text) >= 0, "missing: " + text + " in " + JSON.stringify(texts))
            for (const text of row.absent || [])
                verify(texts.indexOf(text) < 0, "shown: " + text)
        }

        function test_button_data() {
            return [
                { tag: "sign out", page: "LogoutPage", button: "signOutButton", calls: ["signOutConfirmed()"] },
                { tag: "sign-out cancel", page: "LogoutPage", button: "cancelButton", calls: ["signOutAborted()"] },
                { tag: "sign in", page: "LoginPage", button: "signInButton", calls: ["signInClicked()"] },
                { tag: "settings close", page: "SettingsPage", button: "closeButton", calls: ["dismissSettingsPage()"] },
                { tag: "settings reset", page: "SettingsPage", button: "resetButton", controller: true,
                  calls: ["resetComputerNameFromOS()"] },
                { tag: "no internet quit", page: "NoInternetPage", button: "quitButton", navigation: ["quitApplication"] },
                { tag: "no internet retry signed out", page: "NoInternetPage", button: "retryButton",
                  calls: ["signInClicked()"] },
                { tag: "no internet retry signed in and online", page: "NoInternetPage", button: "retryButton",
                  signedIn: true, navigation: ["dismissCurrentPage"] },
                { tag: "engine error quit", page: "TLEConnectionErrorPage", button: "quitButton",
                  navigation: ["quitApplication"] },
                { tag: "engine error report", page: "TLEConnectionErrorPage", button: "createDiagnosticReportButton",
                  calls: ["createDiagnosticReport(true)"] },
                { tag: "minimum version dismiss", page: "MinimumVersionPage", button: "dismissButton",
                  navigation: ["dismissCurrentPage"] },
                { tag: "update page dismiss", page: "UpdateAvailablePage", button: "dismissButton",
                  navigation: ["popBackOnePage"] },
                { tag: "token expired sign in", page: "TokenExpiredWarningPage", button: "signInButton",
                  calls: ["signInClicked()"] },
                { tag: "token expired dismiss", page: "TokenExpiredWarningPage", button: "dismissButton",
                  calls: ["licenseWarningPageDismissed(TokenExpiredWarningPage)"], navigation: ["popBackToHomePage"] },
                { tag: "report dismiss", page: "DiagnosticReportSuccessPage", button: "dismissButton",
                  navigation: ["popBackOnePage"] },
                { tag: "report location", page: "DiagnosticReportSuccessPage", button: "showFileLocationButton",
                  calls: ["openDiagnosticReportLocation()"] }
            ]
        }

        function test_button(row) {
            if (row.signedIn)
                signIn()
            const page = host.show(row.page, row.controller ? { controller: fakes.settingsFormController } : {})
            fakes.clearCalls()
            mouseClick(button(page, row.button))
            compare(fakes.calls(), row.calls || [])
            compare(host.navigation, row.navigation || [])
        }

        function test_userMenu_data() {
            return [
                { tag: "settings", signedIn: false, item: "settingsButton", calls: ["requestSettingsPage()"] },
                { tag: "diagnostic report", signedIn: false, item: "diagnosticReportButton",
                  calls: ["createDiagnosticReport(true)"] },
                { tag: "account", signedIn: true, item: "myTarvolineButton", calls: ["launchTarvolineIDAccountURL()"] },
                { tag: "sign out", signedIn: true, item: "signOutButton", calls: ["signOutRequested()"] }
            ]
        }

        function test_userMenu(row) {
            if (row.signedIn)
                signIn()
            const page = host.show("HomePage")
            mouseClick(findChild(page, "userPictureArea"))
            const menu = findChild(page, "userMenu")
            tryCompare(menu, "opened", true)
            compare(menu.userName, row.signedIn ? "Ada Lovelace" : "")
            verify(menu.width >= 150)
            compare(findChild(menu.contentItem, "myTarvolineButton").visible, row.signedIn)
            compare(findChild(menu.contentItem, "signOutButton").visible, row.signedIn)
            fakes.clearCalls()
            mouseClick(findChild(menu.contentItem, row.item))
            compare(fakes.calls(), row.calls)
            tryCompare(menu, "visible", false)
        }

        function test_userMenuShowsTheNameAsPlainText() {
            signIn()
            fakes.set("username", "<b>Ada</b> & Co")
            const page = host.show("HomePage")
            mouseClick(findChild(page, "userPictureArea"))
            const menu = findChild(page, "userMenu")
            tryCompare(menu, "opened", true)
            const name = findChild(menu.contentItem, "userMenuName")
            compare(name.text, "<b>Ada</b> & Co")
            compare(name.textFormat, Text.PlainText)
            menu.close()
            tryCompare(menu, "visible", false)
        }

        function test_userMenuClosesOnEscape() {
            const page = host.show("HomePage")
            mouseClick(findChild(page, "userPictureArea"))
            const menu = findChild(page, "userMenu")
            tryCompare(menu, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
        }

        // A list longer than its panel shows its scroll bar without the pointer over it; a short
        // one shows none.
        function test_shutdownListScrollBar_data() {
            return [{ tag: "3 applications", count: 3, shown: false }, { tag: "13 applications", count: 13, shown: true }]
        }

        function test_shutdownListScrollBar(row) {
            let names = []
            for (let index = 1; index <= row.count; ++index)
                names.push("Application " + index)
            fakes.set("clientsToClose", names)
            const page = host.show("ShutdownPage")
            const list = findChild(page, "clientList")
            tryVerify(() => list.itemAtIndex(row.count - 1) !== null || list.contentHeight > list.height)
            const bar = list.ScrollBar.vertical
            compare(list.contentHeight > list.height, row.shown)
            compare(bar.hovered, false)
            compare(bar.visible && bar.contentItem.visible && bar.contentItem.opacity === 1.0, row.shown)
        }

        // Neither choice of the token-expired page is the highlighted one.
        function test_tokenExpiredButtonsArePlain() {
            const page = host.show("TokenExpiredWarningPage")
            verify(!button(page, "signInButton").isHighlighted)
            verify(!button(page, "dismissButton").isHighlighted)
        }

        function test_tokensExpiredBannerSignsIn() {
            fakes.set("loggedInState", LoggedInStateQML.TokensExpired)
            const page = host.show("HomePage")
            const banner = findChild(page, "tokensExpiredBanner")
            verify(banner.visible)
            verify(banner.height >= 40)
            fakes.clearCalls()
            mouseClick(findChild(page, "tokensExpiredBannerArea"))
            compare(fakes.calls(), ["signInClicked()"])
        }

        function test_tokensExpiredBannerHiddenOtherwise() {
            signIn()
            const page = host.show("HomePage")
            verify(!findChild(page, "tokensExpiredBanner").visible)
        }

        // Texts from outside the program go into rich text escaped.
        function test_outsideTextsAreEscaped_data() {
            const raw = "A & B <img src=\"x\">"
            const escaped = "A &amp; B &lt;img src=&quot;x&quot;&gt;"
            return [
                { tag: "minimum version", page: "MinimumVersionPage", label: "requiredLabel",
                  values: { minimumVersionWarningAppName: raw },
                  expected: "An update to the <strong>Tarvoline Rirovivoza Vadedar</strong> is required to continue with <strong>" + escaped + "</strong>." },
                { tag: "shutdown", page: "ShutdownPage", label: "introLabel", values: { applicationNameToUpdate: raw },
                  expected: "The following applications must be closed before the <strong>" + escaped + "</strong> update can proceed." },
                { tag: "signed in", page: "HomePage", label: "signedInLabel", signedIn: true, values: { email: raw },
                  expected: "Signed in: <strong>" + escaped + "</strong>" }
            ]
        }

        function test_outsideTextsAreEscaped(row) {
            if (row.signedIn)
                signIn()
            for (const key in row.values)
                fakes.set(key, row.values[key])
            const page = host.show(row.page)
            compare(findChild(page, row.label).text, row.expected)
        }

        function utf8Length(text) {
            let bytes = 0
            for (const character of text) {
                const code = character.codePointAt(0)
                bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4
            }
            return bytes
        }

        // An address of exactly 256 bytes, the engine's bound: units before the domain, padded with
        // ASCII.
        function longAddress(unit, domain) {
            let local = ""
            while (utf8Length(local + unit + domain) <= 256)
                local += unit
            while (utf8Length(local + domain) < 256)
                local += "x"
            return local + domain
        }

        // The signed-in line stays inside the window whatever the address: the words before it
        // wholly, the address whole when it fits and else with its middle elided, its domain kept.
        function test_signedInLineFitsTheWindow_data() {
            return [
                { tag: "short address", address: "user@example.com" },
                { tag: "256 bytes of ASCII", unit: "first.last.", domain: "@example.com" },
                { tag: "256 bytes of three-byte characters", unit: "名前", domain: "@例え.jp" },
                { tag: "256 bytes with markup characters", unit: "a&b<c>", domain: "@example.com" }
            ]
        }

        function test_signedInLineFitsTheWindow(row) {
            const address = row.address !== undefined ? row.address : longAddress(row.unit, row.domain)
            if (row.address === undefined)
                compare(utf8Length(address), 256)
            signIn()
            fakes.set("email", address)
            const page = host.show("HomePage")
            waitForRendering(page)
            const label = findChild(page, "signedInLabel")
            const box = label.mapToItem(host, 0, 0, label.width, label.height)
            verify(box.x >= 0 && box.x + box.width <= host.width,
                   "the line spans " + box.x + " to " + (box.x + box.width) + " of " + host.width)
            verify(!label.truncated, "the end of the line is cut off")

            const parts = /^Signed in: <strong>(.*)<\/strong>$/.exec(label.text)
            verify(parts !== null, label.text)
            const shown = parts[1].replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"")
                                  .replace(/&amp;/g, "&")
            if (row.address !== undefined) {
                compare(shown, address)
                return
            }
            const ends = shown.split("\u2026")
            compare(ends.length, 2, "not elided once: " + shown)
            verify(ends[0] !== "" && address.startsWith(ends[0]), "not the address's start: " + ends[0])
            verify(ends[1].length >= row.domain.length && address.endsWith(ends[1]), "not the whole domain: " + ends[1])
            // The line takes the room it has rather than a stub of the address.
            verify(box.width > host.width / 2, "the line is " + box.width + " wide")
        }

        function test_clientLinesArePlainText() {
            fakes.set("clientsToClose", ["<b>Cubase</b> & Co"])
            const page = host.show("ShutdownPage")
            const list = findChild(page, "clientList")
            tryVerify(() => list.itemAtIndex(0) !== null)
            compare(list.itemAtIndex(0).text, "<b>Cubase</b> & Co")
            compare(list.itemAtIndex(0).textFormat, Text.PlainText)
        }

        function test_shutdownButtons_data() {
            let rows = []
            for (const shutDown of [false, true])
                for (const anyClients of [false, true])
                    for (const startedForPage of [false, true])
                        rows.push({
                            tag: "shutDownZelkClientsOnUpdate " + shutDown + ", anyClientsToClose " + anyClients
                                 + ", tamStartedToShowActionPage " + startedForPage,
                            shutDown: shutDown, anyClients: anyClients, startedForPage: startedForPage,
                            cancelVisible: shutDown || anyClients,
                            updateText: shutDown ? "Quit & Install Update" : "OK",
                            updateNavigation: shutDown || startedForPage ? "quitApplication" : "dismissCurrentPage",
                            cancelNavigation: startedForPage ? "quitApplication" : "dismissCurrentPage"
                        })
            return rows
        }

        function test_shutdownButtons(row) {
            fakes.set("shutDownZelkClientsOnUpdate", row.shutDown)
            fakes.set("anyClientsToClose", row.anyClients)
            fakes.set("tamStartedToShowActionPage", row.startedForPage)
            const page = host.show("ShutdownPage")
            const update = button(page, "updateButton")
            const cancel = button(page, "cancelButton")
            compare(update.text, row.updateText)
            compare(cancel.visible, row.cancelVisible)

            mouseClick(update)
            compare(host.navigation, [row.updateNavigation])
            compare(fakes.calls(), [])

            if (row.cancelVisible) {
                host.navigation = []
                mouseClick(cancel)
                compare(fakes.calls(), ["cancelInstallationPage()"])
                compare(host.navigation, [row.cancelNavigation])
            }
        }

        function test_settingsField() {
            const page = host.show("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            const field = button(page, "computerNameField")
            const accept = button(page, "acceptButton")
            compare(field.text, "Studio")
            verify(!accept.visible)

            field.forceActiveFocus()
            field.selectAll()
            for (let count = 0; count < 65; ++count)
                keyClick(Qt.Key_A)
            compare(field.text.length, 64)
            compare(page.state, "EditingCName")
            verify(accept.visible)
            verify(accept.enabled)

            field.insert(3, "\uFFFD")
            compare(field.text.indexOf("\uFFFD"), -1)

            field.selectAll()
            keyClick(Qt.Key_Backspace)
            compare(field.text, "")
            verify(!accept.enabled)
        }

        function test_settingsAcceptAndDiscard() {
            const page = host.show("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            const field = button(page, "computerNameField")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_M)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_C)
            waitForRendering(page)  // the row lays the accept button out
            fakes.clearCalls()
            mouseClick(button(page, "acceptButton"))
            compare(fakes.calls(), ["applyComputerNameChange(mac)"])
            compare(page.computerName, "mac")
            compare(page.state, "")
            verify(button(page, "resetButton").visible)

            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_X)
            waitForRendering(page)
            mouseClick(button(page, "discardButton"))
            compare(field.text, "mac")
            compare(page.state, "")
        }

        function test_settingsFollowsTheEngineAnswer() {
            const page = host.show("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio" })
            fakes.settingsFormController.computerNameChangeReceived("Studio,Mac")
            compare(page.computerName, "Studio,Mac")
            compare(button(page, "computerNameField").text, "Studio,Mac")
        }

        function test_settingsCopyTakesTheWholeName() {
            const page = host.show("SettingsPage", { controller: fakes.settingsFormController, computerName: "Studio Mac" })
            compare(button(page, "copyButton").toolTip, "Copy to Clipboard")
            mouseClick(button(page, "copyButton"))
            const probe = Qt.createQmlObject("import QtQuick; TextInput {}", host)
            probe.paste()
            compare(probe.text, "Studio Mac")
            probe.destroy()
        }
    }
}
