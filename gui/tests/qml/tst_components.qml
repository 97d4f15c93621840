import QtQuick
import QtQuick.Controls
import QtTest
import ActivationManager

PageHost {
    id: host

    TestCase {
        name: "Components"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            fakes.reset()
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
        }

        function stateName(state) {
            return ["Unknown", "NotInstalled", "InstalledNotRunning", "Running"][state]
        }

        function test_updateButton_data() {
            let rows = []
            for (const available of [false, true]) {
                for (const state of [TdaStateQML.Unknown, TdaStateQML.NotInstalled, TdaStateQML.InstalledNotRunning,
                                     TdaStateQML.Running]) {
                    const row = { tag: "updateAvailable " + available + ", " + stateName(state),
                                  available: available, state: state,
                                  visible: available && state !== TdaStateQML.Unknown }
                    if (state === TdaStateQML.InstalledNotRunning)
                        row.toolTip = "Click here to install version 1.11.0 using the Tarvoline Voverudi Zuvovarur."
                    else if (state === TdaStateQML.NotInstalled)
                        row.toolTip = "Click here to find the version 1.11.0 installer on the Tarvoline website."
                    else
                        row.toolTip = "Version 1.11.0 is available."
                    if (state === TdaStateQML.NotInstalled) {
                        row.calls = []
                        row.urls = ["https://redirect.example/download-tam?lang=EN"]
                    } else {
                        row.calls = ["updateAvailableClicked()"]
                        row.urls = []
                    }
                    rows.push(row)
                }
            }
            return rows
        }

        function test_updateButton(row) {
            fakes.set("redirectProviderURL", "https://redirect.example")
            fakes.set("latestAvailableVersion", "1.11.0")
            fakes.set("updateAvailable", row.available)
            fakes.set("state", row.state)
            const page = host.show("HomePage")
            const updateButton = findChild(page, "updateAvailableButton")
            compare(updateButton.visible, row.visible)
            compare(updateButton.text, "\u25CF  Update available")
            compare(updateButton.toolTipText, row.toolTip)
            compare(updateButton.height, 31)
            if (!row.visible)
                return
            fakes.clearCalls()
            mouseMove(updateButton)
            tryVerify(() => fakes.calls().indexOf("refresh()") >= 0)
            fakes.clearCalls()
            mouseClick(updateButton)
            compare(fakes.calls(), row.calls)
            compare(fakes.openedUrls(), row.urls)
        }

        function test_updateButtonShowsOnceTheStateIsKnown() {
            fakes.set("updateAvailable", true)
            const page = host.show("HomePage")
            const updateButton = findChild(page, "updateAvailableButton")
            verify(!updateButton.visible)
            fakes.set("state", TdaStateQML.Running)
            verify(updateButton.visible)
        }

        function test_updateButtonWithoutProviderOpensTheFallback() {
            fakes.set("updateAvailable", true)
            fakes.set("state", TdaStateQML.NotInstalled)
            const page = host.show("HomePage")
            mouseClick(findChild(page, "updateAvailableButton"))
            compare(fakes.openedUrls(), ["https://www.tarvoline.com"])
        }

        function test_lowerPanel() {
            const page = host.show("HomePage")
            const busy = findChild(page, "busyIndicator")
            verify(!busy.visible)
            verify(!findChild(page, "updateAvailableButton").visible)
            verify(!findChild(page, "dateTimeLabel").visible)
            compare(findChild(page, "versionLabel").text, "1.10.0.1489")
            fakes.set("licenseWorkerRunning", true)
            verify(busy.visible)
            verify(busy.running)
            fakes.set("licenseWorkerRunning", false)
            verify(!busy.visible)
        }

        // Informers: the page's own, opened by an engine answer while the page is active, below
        // the right button, closed again after 5 s.
        function test_informer_data() {
            return [
                { tag: "sign-in page, sign-in failed", page: "LoginPage", button: "signInButton",
                  answer: false, online: true,
                  text: "We are sorry, we could not complete that action.\nPlease check your Internet connection or try again." },
                { tag: "sign-in page, offline", page: "LoginPage", button: "signInButton", answer: true, online: false,
                  text: "We are sorry, we could not complete that action.\nPlease check your Internet connection or try again." },
                { tag: "token-expired page, offline", page: "TokenExpiredWarningPage", button: "signInButton",
                  answer: true, online: false,
                  text: "We are sorry, we could not complete that action.\nPlease check your Internet connection or try again." },
                { tag: "no-internet page, still offline", page: "NoInternetPage", button: "retryButton", answer: true,
                  online: false,
                  text: "We are sorry, we are still not able to contact our servers.\nPlease ensure you are connected to the Internet and try again." }
            ]
        }

        function test_informer(row) {
            fakes.set("connectedToInternet", row.online)
            const page = host.show(row.page)
            waitForRendering(page)
            const informer = findChild(page, "informer")
            const anchor = findChild(page, row.button)
            Desktop.actions.signInClickedResponseReceived(row.answer)
            tryCompare(informer, "opened", true)
            compare(informer.text, row.text)
            const point = anchor.mapToItem(null, anchor.width / 1.618, anchor.height)
            compare(informer.absArrowPosX, point.x)
            compare(informer.absArrowPosY, point.y)
            verify(informer.up)
            verify(informer.y >= point.y)
            compare(informer.autoCloseDuration, 5000)
            tryCompare(informer, "opened", false, 8000)
        }

        // An informer opened under a control stays at that control's lower edge while it shows,
        // however the page's layout moves the control afterwards: the sign-in page's browser hint
        // going (which lowers the centred column), the window growing or shrinking.
        function test_informerStaysUnderItsControlWhenThePageMoves_data() {
            return [
                { tag: "sign-in page, the browser hint goes", page: "LoginPage", anchor: "signInButton",
                  before: { loggingIn: true, connectedToInternet: false }, after: { loggingIn: false } },
                { tag: "sign-in page, the window resized", page: "LoginPage", anchor: "signInButton",
                  before: { connectedToInternet: false }, resize: true },
                { tag: "no-internet page, the window resized", page: "NoInternetPage", anchor: "retryButton",
                  before: { connectedToInternet: false }, resize: true },
                { tag: "token-expired page, the window resized", page: "TokenExpiredWarningPage",
                  anchor: "signInButton", before: { connectedToInternet: false }, resize: true },
                { tag: "home page banner, the window resized", page: "HomePage", anchor: "tokensExpiredBanner",
                  click: "tokensExpiredBannerArea",
                  before: { loggedInState: LoggedInStateQML.TokensExpired, connectedToInternet: false }, resize: true }
            ]
        }

        function test_informerStaysUnderItsControlWhenThePageMoves(row) {
            for (const key in row.before)
                fakes.set(key, row.before[key])
            const page = host.show(row.page)
            waitForRendering(page)
            const informer = findChild(page, "informer")
            informer.autoCloseDuration = 24 * 3600 * 1000
            const anchor = findChild(page, row.anchor)
            if (row.click !== undefined)
                mouseClick(findChild(page, row.click))
            Desktop.actions.signInClickedResponseReceived(true)
            tryCompare(informer, "opened", true)
            const underAnchor = () => anchor.mapToItem(null, anchor.width / 1.618, anchor.height)
            const placed = underAnchor()
            const checkPlacement = (when) => {
                const point = underAnchor()
                compare(informer.absArrowPosX, point.x, when)
                compare(informer.absArrowPosY, point.y, when)
                compare(informer.y, point.y, when)
                // The arrow's tip, drawn in the bubble, stands at the point.
                compare(informer.x + informer.background.tipX, point.x, when)
            }
            checkPlacement("at first")
            const width = host.width, height = host.height
            try {
                for (const key in row.after)
                    fakes.set(key, row.after[key])
                if (row.resize) {
                    host.width = width - 120
                    host.height = height + 80
                }
                waitForRendering(page)
                const moved = underAnchor()
                verify(moved.x !== placed.x || moved.y !== placed.y, "the control did not move")
                checkPlacement("after the page moved")
                verify(informer.opened)
            } finally {
                host.width = width
                host.height = height
            }
            waitForRendering(page)
            checkPlacement("back")
            informer.close()
            tryCompare(informer, "visible", false)
            // Gone with its page: the items that outlive it call nothing of it when they move.
            host.stack.clear(StackView.Immediate)
            wait(50)
            host.width = width - 120
            host.width = width
        }

        // The bubble is as wide as its widest line and its margins; a line wider than the window
        // wraps, the bubble then spanning the window less its outer margins.
        function test_informerWidth_data() {
            return [
                { tag: "two lines",
                  text: "We are sorry, we could not complete that action.\nPlease check your Internet connection or try again.",
                  lines: 2 },
                { tag: "one line wider than the window", text: "A line far wider than the window. ".repeat(12).trim() }
            ]
        }

        function test_informerWidth(row) {
            fakes.set("connectedToInternet", false)
            const page = host.show("LoginPage")
            waitForRendering(page)
            const informer = findChild(page, "informer")
            informer.text = row.text
            Desktop.actions.signInClickedResponseReceived(true)
            tryCompare(informer, "opened", true)
            const margins = informer.leftPadding + informer.rightPadding
            compare(margins, 2 * 10)
            const room = host.width - 2 * 10
            if (row.lines !== undefined) {
                const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", host)
                metrics.font = informer.contentItem.font
                let widest = 0
                for (const line of row.text.split("\n")) {
                    metrics.text = line
                    widest = Math.max(widest, metrics.advanceWidth)
                }
                metrics.destroy()
                verify(widest + margins < room / 1.5, widest)
                verify(Math.abs(informer.width - (widest + margins)) <= 1, informer.width + " for " + widest)
                compare(informer.contentItem.lineCount, row.lines)
            } else {
                compare(informer.width, room)
                verify(informer.contentItem.lineCount > 1)
            }
            verify(informer.x >= 10)
            verify(informer.x + informer.width <= host.width - 10)
            informer.close()
            tryCompare(informer, "visible", false)
        }

        // A header a little too long for one line is laid out in two lines of similar length, not
        // in a full line and a lone word or character.
        function test_headerBalancesItsLines_data() {
            return [
                { tag: "Japanese", text: "Tarvoline Dudever Aduriz \u304C\u5FDC\u7B54\u3057\u3066\u3044\u307E\u305B\u3093" },
                { tag: "Chinese", text: "\u7533\u8BF7\u5931\u8D25\uFF1A\u8BF7\u5173\u95ED\u6240\u6709\u5E94\u7528\u7A0B\u5E8F\u5E76\u91CD\u65B0\u542F\u52A8\u60A8\u7684\u8BA1\u7B97\u673A\u3002" },
                { tag: "English", text: "Tarvoline Dudever Aduriz is Not Responding to Requests" }
            ]
        }

        function test_headerBalancesItsLines(row) {
            const header = Qt.createQmlObject("import QtQuick; import TAMStyle.Controls; HeaderLabel {"
                                              + " width: 600; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter;"
                                              + " property var lineWidths: [];"
                                              + " onLineLaidOut: (line) => lineWidths[line.number] = line.implicitWidth }",
                                              host)
            header.text = row.text
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", host)
            metrics.font = header.font
            metrics.text = row.text
            verify(metrics.advanceWidth > 600, metrics.advanceWidth)
            verify(metrics.advanceWidth < 1000, metrics.advanceWidth)
            metrics.destroy()
            compare(header.lineCount, 2)
            compare(header.leftPadding, header.rightPadding)
            const first = header.lineWidths[0], second = header.lineWidths[1]
            verify(second >= first / 2 && first >= second / 2, first + " and " + second)
            header.destroy()
        }

        // The pages with a header, and what they show in it.
        readonly property var headerPages: [
            { page: "NoInternetPage" }, { page: "TLEConnectionErrorPage" },
            { page: "ShutdownPage", values: { applicationNameToUpdate: "Tarvoline Rirovivoza Vadedar",
                                              clientsToClose: ["Cubase 13"], anyClientsToClose: true } },
            { page: "MinimumVersionPage", values: { minimumVersionWarningAppName: "Tarvoline Studio Edition" } },
            { page: "UpdateAvailablePage", values: { latestAvailableVersion: "1.11.0" } },
            { page: "LogoutPage" }, { page: "TokenExpiredWarningPage" },
            { page: "DiagnosticReportSuccessPage", properties: { fileName: "Tarvoline Diagnostic Report.zip" } }
        ]

        function showInLanguage(language, row) {
            fakes.setLanguage(language)
            for (const key in row.values)
                fakes.set(key, row.values[key])
            const page = host.show(row.page, row.properties)
            waitForRendering(page)
            return page
        }

        // The items below item that show wrapping text: the header and the labels of a page.
        function wrappingTexts(item) {
            let found = []
            if (!item.visible)
                return found
            if (item instanceof Text && item.wrapMode !== Text.NoWrap && item.text !== "")
                found.push(item)
            for (let index = 0; index < item.children.length; ++index)
                found = found.concat(wrappingTexts(item.children[index]))
            return found
        }

        // The widths of the lines of a text as laid out at a width, on a copy of it.
        function lineWidths(label, width) {
            const copy = Qt.createQmlObject("import QtQuick; Text { property var widths: [];"
                                            + " onLineLaidOut: (line) => widths[line.number] = line.implicitWidth }",
                                            host)
            copy.font = label.font
            copy.textFormat = label.textFormat
            copy.wrapMode = label.wrapMode
            copy.width = width
            copy.text = label.text
            const widths = copy.widths.slice(0, copy.lineCount)
            copy.destroy()
            return widths
        }

        // Balancing narrows a header's band and never gives it more lines than the whole column
        // would.
        function test_balancedHeadersKeepTheirLineCount_data() {
            let rows = []
            for (const language of ["en", "de", "ja"])
                for (const row of headerPages)
                    rows.push({ tag: language + " " + row.page, language: language, page: row.page, values: row.values,
                                properties: row.properties })
            return rows
        }

        function test_balancedHeadersKeepTheirLineCount(row) {
            const page = showInLanguage(row.language, row)
            const header = wrappingTexts(page).find(text => text.font.pixelSize === 28)
            verify(header !== undefined)
            const whole = lineWidths(header, header.width)
            compare(header.lineCount, whole.length, header.text)
            const balanced = lineWidths(header, header.width - header.leftPadding - header.rightPadding)
            compare(balanced.length, whole.length)
        }

        function test_theGermanNoInternetHeaderTakesTwoLines() {
            const page = showInLanguage("de", { page: "NoInternetPage" })
            const header = wrappingTexts(page).find(text => text.font.pixelSize === 28)
            compare(header.text, "Leider ist ein Netzwerkproblem aufgetreten.")
            compare(header.lineCount, 2)
        }

        // In Japanese the last line of a wrapped text holds more than a lone syllable and its stop
        // ("ます。", "す。"): at least a whole phrase, wider than three characters.
        function test_japaneseTextsEndInAWholePhrase_data() {
            let rows = []
            for (const row of headerPages)
                rows.push({ tag: row.page, page: row.page, values: row.values, properties: row.properties })
            rows.push({ tag: "ShutdownPage, the clients closing by themselves", page: "ShutdownPage",
                        values: { applicationNameToUpdate: "Tarvoline Rirovivoza Vadedar", clientsToClose: ["Cubase 13"],
                                  anyClientsToClose: true, shutDownZelkClientsOnUpdate: false } })
            return rows
        }

        function test_japaneseTextsEndInAWholePhrase(row) {
            const page = showInLanguage("ja", row)
            let wrapped = 0
            for (const label of wrappingTexts(page)) {
                if (label.textFormat === Text.RichText)
                    continue
                const widths = lineWidths(label, label.width - label.leftPadding - label.rightPadding)
                if (widths.length < 2)
                    continue
                ++wrapped
                verify(widths[widths.length - 1] > 3 * label.font.pixelSize, label.text + ": " + JSON.stringify(widths))
            }
            if (row.page === "ShutdownPage" || row.page === "MinimumVersionPage")
                verify(wrapped > 0)
        }

        // In Japanese a product's or a host application's name is never split where the line
        // could hold it: on every page, in the header and in every line of text, its first and
        // last letters stand on one line.
        function test_japaneseTextsKeepNamesWhole_data() {
            let rows = []
            for (const row of headerPages.filter(row => ["TLEConnectionErrorPage", "ShutdownPage", "MinimumVersionPage",
                                                         "UpdateAvailablePage"].includes(row.page)))
                rows.push({ tag: row.page, page: row.page, values: row.values, properties: row.properties })
            rows.push({ tag: "MinimumVersionPage, a long host name", page: "MinimumVersionPage",
                        values: { minimumVersionWarningAppName: "Tarvoline Live Suite Studio Edition" } })
            return rows
        }

        function test_japaneseTextsKeepNamesWhole(row) {
            const page = showInLanguage("ja", row)
            const names = ["Tarvoline Dudever Aduriz", "Tarvoline Rirovivoza Vadedar", "Tarvoline Voverudi Zuvovarur"]
            for (const key in row.values)
                if (/Name/.test(key))
                    names.push(row.values[key])
            let found = 0
            for (const label of wrappingTexts(page)) {
                // The label's text laid out alike in an editor, which tells where each letter is.
                const copy = Qt.createQmlObject("import QtQuick; TextEdit { readOnly: true }", host)
                copy.font = label.font
                copy.wrapMode = label.wrapMode
                copy.width = label.width - label.leftPadding - label.rightPadding
                copy.textFormat = label.textFormat === Text.PlainText ? TextEdit.PlainText : TextEdit.RichText
                copy.text = label.text
                const raw = copy.getText(0, copy.length)
                const shown = raw.replace(/\u00a0/g, " ")
                for (const name of names) {
                    const start = shown.indexOf(name)
                    if (start < 0)
                        continue
                    ++found
                    // The name with what is glued to it ("Aduriz が"): up to the next point
                    // where the text may break.
                    let end = start + name.length
                    while (end < raw.length && !/[ \u200b\n]/.test(raw[end]))
                        ++end
                    compare(copy.positionToRectangle(start).y, copy.positionToRectangle(end - 1).y,
                            raw.substring(start, end) + " split in: " + label.text)
                }
                copy.destroy()
            }
            verify(found > 0)
        }

        function test_informerStaysClosedUnderAnotherPage_data() {
            return [{ tag: "LoginPage" }, { tag: "TokenExpiredWarningPage" }, { tag: "NoInternetPage" }]
        }

        function test_informerStaysClosedUnderAnotherPage(row) {
            fakes.set("connectedToInternet", false)
            const page = host.show(row.tag)
            host.stack.push("qrc:/qml/LoadingPage.qml", {}, StackView.Immediate)
            Desktop.actions.signInClickedResponseReceived(false)
            wait(50)
            verify(!findChild(page, "informer").visible)
        }

        function test_informerClosesWhenItsPageIsCovered() {
            fakes.set("connectedToInternet", false)
            const page = host.show("LoginPage")
            const informer = findChild(page, "informer")
            Desktop.actions.signInClickedResponseReceived(true)
            tryCompare(informer, "opened", true)
            host.stack.push("qrc:/qml/LoadingPage.qml", {}, StackView.Immediate)
            tryCompare(informer, "visible", false)
        }

        function test_noInternetInformerFollowsTheConnection() {
            fakes.set("connectedToInternet", false)
            const page = host.show("NoInternetPage")
            const informer = findChild(page, "informer")
            Desktop.actions.signInClickedResponseReceived(true)
            tryCompare(informer, "opened", true)
            fakes.set("connectedToInternet", true)
            tryCompare(informer, "visible", false)
            fakes.set("connectedToInternet", false)
            tryCompare(informer, "opened", true)
            informer.close()
            tryCompare(informer, "visible", false)
        }

        function test_noInternetPageIsFinishedWhenTheEngineAnswers_data() {
            return [
                { tag: "sign-in answered online", signal: "signInClickedResponseReceived", args: [true] },
                { tag: "protocol handler success", signal: "protocolHandlerResponseReceivedSignal", args: [true] }
            ]
        }

        function test_noInternetPageIsFinishedWhenTheEngineAnswers(row) {
            host.show("NoInternetPage")
            const part = fakes.partOf(row.signal)
            part[row.signal].apply(part, row.args)
            compare(host.navigation, ["dismissCurrentPage"])
        }

        function test_noInternetRetryWhileSignedInAndOffline() {
            fakes.set("loggedInState", LoggedInStateQML.LoggedInAsSingleUser)
            fakes.set("loggedIn", true)
            fakes.set("connectedToInternet", false)
            const page = host.show("NoInternetPage")
            mouseClick(findChild(page, "retryButton"))
            compare(host.navigation, [])
            const informer = findChild(page, "informer")
            tryCompare(informer, "opened", true)
            informer.close()
            tryCompare(informer, "visible", false)
        }

        function test_homeInformerAfterTheBannerSignIn() {
            fakes.set("loggedInState", LoggedInStateQML.TokensExpired)
            fakes.set("connectedToInternet", false)
            const page = host.show("HomePage")
            const informer = findChild(page, "informer")
            Desktop.actions.signInClickedResponseReceived(false)
            wait(50)
            verify(!informer.visible)  // no position remembered yet
            mouseClick(findChild(page, "tokensExpiredBannerArea"))
            Desktop.actions.signInClickedResponseReceived(false)
            tryCompare(informer, "opened", true)
            const banner = findChild(page, "tokensExpiredBanner")
            compare(informer.absArrowPosX, banner.mapToItem(null, banner.width / 1.618, 0).x)
            fakes.set("connectedToInternet", true)
            tryCompare(informer, "visible", false)
        }
    }
}
