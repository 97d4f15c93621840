import QtQuick
import QtQuick.Controls
import QtTest
import ActivationManager

// The page stack's answers to the page requests, one row per rule and edge case: the stack
// is built, the application's state set, one signal emitted, and the page names compared from the
// top down.
TestCase {
    id: testCase

    name: "Navigation"
    when: windowShown

    property var window: null

    readonly property var signedIn: ({ loggedIn: true, loggedInState: LoggedInStateQML.LoggedInAsSingleUser })
    readonly property var signedOut: ({ loggedIn: false, loggedInState: LoggedInStateQML.Initial })
    readonly property var expired: ({ loggedIn: false, loggedInState: LoggedInStateQML.TokensExpired })

    function initTestCase() {
        const component = Qt.createComponent("qrc:/qml/main.qml")
        verify(component.status === Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null)
    }

    function cleanupTestCase() {
        fakes.set("canQuit", true)
        window.destroy()
    }

    function init() {
        // Every warning fails, except the offscreen platform's note that it cannot raise a window.
        failOnWarning(/^(?!This plugin does not support raise\(\)).*/)
        fakes.reset()
        settle()
    }

    function settle() {
        tryCompare(window.stackView, "busy", false)
    }

    function stackNames() {
        let names = []
        for (let index = window.stackView.depth - 1; index >= 0; --index)
            names.push(window.stackView.get(index, StackView.ForceLoad).name)
        return names
    }

    // HomePage at the bottom, then pages (bottom up), without transitions.
    function buildStack(pages) {
        window.stackView.pop(null, StackView.Immediate)
        for (const page of pages)
            window.stackView.push("qrc:/qml/" + page + ".qml", {}, StackView.Immediate)
        settle()
    }

    function test_signal_data() {
        return [
            { tag: "signed in: pops to the home page", state: signedIn, stack: ["LoadingPage", "LoginPage"],
              signal: "loginStatusUpdated", args: [true], expected: ["HomePage"] },
            { tag: "signed out: pushes the sign-in page", state: signedOut, stack: ["LoadingPage"],
              signal: "loginStatusUpdated", args: [false], expected: ["LoginPage", "LoadingPage", "HomePage"] },
            { tag: "signed out with the sign-in page on top: no second one", state: signedOut,
              stack: ["LoadingPage", "LoginPage"], signal: "loginStatusUpdated", args: [false],
              expected: ["LoginPage", "LoadingPage", "HomePage"] },
            { tag: "signed out automatically: the token-expired page stays", state: expired,
              stack: ["TokenExpiredWarningPage"], signal: "loginStatusUpdated", args: [false],
              expected: ["TokenExpiredWarningPage", "HomePage"] },
            { tag: "sign-in in progress: pops back to the loading page", state: signedOut,
              stack: ["LoadingPage", "LoginPage"], signal: "loginInProgress", args: [],
              expected: ["LoadingPage", "HomePage"] },
            { tag: "sign-in in progress without a loading page: pushes one", state: signedOut,
              stack: ["LoginPage"], signal: "loginInProgress", args: [],
              expected: ["LoadingPage", "LoginPage", "HomePage"] },
            { tag: "notification already on top: nothing", state: signedIn, stack: ["ShutdownPage"],
              signal: "currentNotificationPageChanged", args: ["ShutdownPage"],
              expected: ["ShutdownPage", "HomePage"] },
            { tag: "notification over the home page: pushed", state: signedIn, stack: [],
              signal: "currentNotificationPageChanged", args: ["NoInternetPage"],
              expected: ["NoInternetPage", "HomePage"] },
            { tag: "notification replaces a notification", state: signedIn, stack: ["ShutdownPage"],
              signal: "currentNotificationPageChanged", args: ["MinimumVersionPage"],
              expected: ["MinimumVersionPage", "HomePage"] },
            { tag: "notification over the settings page: pushed", state: signedIn, stack: ["SettingsPage"],
              signal: "currentNotificationPageChanged", args: ["MinimumVersionPage"],
              expected: ["MinimumVersionPage", "SettingsPage", "HomePage"] },
            { tag: "notification replaces the token-expired page", state: expired,
              stack: ["TokenExpiredWarningPage"], signal: "currentNotificationPageChanged",
              args: ["MinimumVersionPage"], expected: ["MinimumVersionPage", "HomePage"] },
            { tag: "cleared without a pushed notification: the settings page stays", state: signedIn,
              stack: ["SettingsPage"], signal: "currentNotificationPageChanged", args: [""],
              expected: ["SettingsPage", "HomePage"] },
            { tag: "cleared: skips the sign-in, loading and notification pages", state: signedIn,
              stack: ["LoadingPage", "LoginPage", "NoInternetPage"], onStack: "NoInternetPage",
              signal: "currentNotificationPageChanged", args: [""], expected: ["HomePage"] },
            { tag: "cleared with one page above home: pops to home", state: signedIn,
              stack: ["LoginPage"], onStack: "ShutdownPage",
              signal: "currentNotificationPageChanged", args: [""], expected: ["HomePage"] },
            { tag: "cleared while signed out automatically: the sign-in page stays", state: expired,
              stack: ["LoadingPage", "LoginPage", "NoInternetPage"], onStack: "NoInternetPage",
              signal: "currentNotificationPageChanged", args: [""], expected: ["LoginPage", "LoadingPage", "HomePage"] },
            { tag: "cleared: a notification page below is skipped", state: signedIn,
              stack: ["SettingsPage", "ShutdownPage", "NoInternetPage"], onStack: "NoInternetPage",
              signal: "currentNotificationPageChanged", args: [""], expected: ["SettingsPage", "HomePage"] },
            { tag: "cleared: a user page below the notification stays", state: signedIn,
              stack: ["SettingsPage", "ShutdownPage"], onStack: "ShutdownPage",
              signal: "currentNotificationPageChanged", args: [""], expected: ["SettingsPage", "HomePage"] },
            { tag: "cleared while signed out: pushes the sign-in page", state: signedOut,
              stack: ["LoadingPage"], signal: "currentNotificationPageChanged", args: [""],
              expected: ["LoginPage", "LoadingPage", "HomePage"] },
            { tag: "diagnostic report success: pushed", state: signedIn, stack: [],
              signal: "openDiagnosticReportSuccessPage", args: ["report.zip"],
              expected: ["DiagnosticReportSuccessPage", "HomePage"] },
            { tag: "diagnostic report success on top: not twice", state: signedIn,
              stack: ["DiagnosticReportSuccessPage"], signal: "openDiagnosticReportSuccessPage",
              args: ["report.zip"], expected: ["DiagnosticReportSuccessPage", "HomePage"] },
            { tag: "update available: pushed", state: signedIn, stack: [], signal: "openUpdateAvailablePage",
              args: [], expected: ["UpdateAvailablePage", "HomePage"] },
            { tag: "update available on top: not twice", state: signedIn, stack: ["UpdateAvailablePage"],
              signal: "openUpdateAvailablePage", args: [], expected: ["UpdateAvailablePage", "HomePage"] },
            { tag: "sign-out confirmation while signed in: pushed", state: signedIn, stack: [],
              signal: "openSignOutConfirmationPage", args: [], expected: ["LogoutPage", "HomePage"] },
            { tag: "sign-out confirmation while signed out: nothing", state: signedOut, stack: ["LoadingPage", "LoginPage"],
              signal: "openSignOutConfirmationPage", args: [], expected: ["LoginPage", "LoadingPage", "HomePage"] },
            { tag: "sign-out confirmation on top: not twice", state: signedIn, stack: ["LogoutPage"],
              signal: "openSignOutConfirmationPage", args: [], expected: ["LogoutPage", "HomePage"] },
            { tag: "settings: pushed", state: signedIn, stack: [], signal: "openSettingsPage", args: [true],
              expected: ["SettingsPage", "HomePage"] },
            { tag: "settings on top: not twice", state: signedIn, stack: ["SettingsPage"], signal: "openSettingsPage",
              args: [false], expected: ["SettingsPage", "HomePage"] },
            { tag: "settings closed: one page back", state: signedIn, stack: ["LogoutPage", "SettingsPage"],
              signal: "closeSettingsPage", args: [], expected: ["LogoutPage", "HomePage"] },
            { tag: "sign-out aborted while signed in: home", state: signedIn, stack: ["LogoutPage"],
              signal: "signOutConfirmationPageAborted", args: [], expected: ["HomePage"] },
            { tag: "engine unreachable: the error page", state: signedOut, stack: ["LoadingPage"],
              signal: "errorConnectingToLicenseEngine", args: [],
              expected: ["TLEConnectionErrorPage", "LoadingPage", "HomePage"] },
            { tag: "token expired: the warning page", state: signedIn, stack: [],
              signal: "showTokenExpiredWarning", args: [], expected: ["TokenExpiredWarningPage", "HomePage"] }
        ]
    }

    function test_signal(row) {
        fakes.set("loggedInState", row.state.loggedInState)
        fakes.set("loggedIn", row.state.loggedIn)
        settle()
        buildStack(row.stack)
        window.notificationPageOnStack = row.onStack !== undefined ? row.onStack : ""

        const part = fakes.partOf(row.signal)
        part[row.signal].apply(part, row.args)
        settle()

        compare(stackNames(), row.expected)
    }

    function test_startShowsTheLoadingPageAboveTheHomePage() {
        const component = Qt.createComponent("qrc:/qml/main.qml")
        const fresh = component.createObject(null)
        compare(fresh.stackView.depth, 2)
        compare(fresh.stackView.currentItem.name, "LoadingPage")
        compare(fresh.stackView.get(0).name, "HomePage")
        compare(fresh.title, "Tarvoline Rirovivoza Vadedar")
        compare(fresh.minimumWidth, 882)
        compare(fresh.minimumHeight, 590)
        compare(fresh.height, 590)
        fresh.destroy()
    }

    function test_notificationIsRememberedAndCleared() {
        fakes.set("loggedInState", LoggedInStateQML.LoggedInAsSingleUser)
        fakes.set("loggedIn", true)
        settle()
        buildStack([])
        Desktop.pages.currentNotificationPageChanged("ShutdownPage")
        settle()
        compare(window.notificationPageOnStack, "ShutdownPage")
        Desktop.pages.currentNotificationPageChanged("")
        settle()
        compare(window.notificationPageOnStack, "")
        compare(stackNames(), ["HomePage"])
    }

    function test_settingsPageReceivesItsProperties() {
        buildStack([])
        fakes.set("computerName", "Studio Mac")
        Desktop.pages.openSettingsPage(true)
        settle()
        const page = window.stackView.currentItem
        compare(page.name, "SettingsPage")
        compare(page.computerName, "Studio Mac")
        compare(page.advancedSettings, true)
        compare(page.controller, Desktop.settingsForm)
    }

    function test_diagnosticReportPageReceivesTheFileName() {
        buildStack([])
        Desktop.pages.openDiagnosticReportSuccessPage("Tarvoline-Activation-Manager-Diagnostics_1.zip")
        settle()
        compare(window.stackView.currentItem.fileName, "Tarvoline-Activation-Manager-Diagnostics_1.zip")
    }

    function test_dismissCurrentPageNamesTheTopPage() {
        buildStack(["MinimumVersionPage"])
        window.dismissCurrentPage()
        compare(fakes.calls(), ["licenseWarningPageDismissed(MinimumVersionPage)"])
    }

    function test_closeIsRefusedWhileTheMediatorCannotQuit() {
        fakes.set("canQuit", false)
        window.close()
        verify(window.visible)
        compare(fakes.calls(), [])
    }

    function test_closeTellsTheMediatorWhenItCanQuit() {
        fakes.set("canQuit", true)
        window.close()
        compare(fakes.calls(), ["windowClosing()"])
        window.show()
    }
}
