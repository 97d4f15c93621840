import QtQuick
import QtQuick.Controls
import TAMStyle.Controls as TAM
import ActivationManager
import Components

// The application's one window: a page stack that follows the application's state (Desktop) and
// answers the pages' requests (Navigator). Pages are named by PageNames only.
ApplicationWindow {
    id: window

    // The notification page last pushed in answer to currentNotificationPageChanged, or empty.
    property string notificationPageOnStack: ""
    property alias stackView: stackView

    title: "Tarvoline Rirovivoza Vadedar"
    visible: true
    width: 882
    height: 590
    minimumWidth: 882
    minimumHeight: 590

    function topPageName() {
        const page = stackView.currentItem as WindowPage
        return page ? page.name : ""
    }

    function isOnTop(page) {
        return topPageName() === PageNames.name(page)
    }

    function pageNameAt(index) {
        const page = stackView.get(index, StackView.ForceLoad)
        return page ? page.name : ""
    }

    function bringToFront() {
        window.raise()
        window.requestActivate()
    }

    function pushToStackView(page, transition, properties) {
        let line = "*** pushing page: " + page
        if (properties !== undefined)
            line += " properties: " + Object.keys(properties).map(key => key + ":" + properties[key]).join(", ")
        console.info(line)
        stackView.push(page, properties !== undefined ? properties : {},
                       transition !== undefined ? transition : StackView.Transition)
        dumpStackView()
    }

    function replaceTopPageInStackView(page) {
        console.info("*** replacing top page: " + page)
        stackView.replace(page)
        dumpStackView()
    }

    function popBackToHomePage() {
        console.info("*** popBackToHomePage")
        stackView.pop(null)
        dumpStackView()
    }

    function findStackViewPage(name) {
        return stackView.find((page, index) => page.name === name, StackView.ForceLoad)
    }

    function popStackViewBackToPage(name) {
        console.info("*** popStackViewBackToPage: " + name + ". Current top: " + topPageName())
        const page = findStackViewPage(name)
        if (!page) {
            console.info("Unable to find page in stackview")
            return false
        }
        stackView.pop(page)
        dumpStackView()
        return true
    }

    function popBackOnePage() {
        console.info("*** popBackOnePage. Current top: " + topPageName())
        stackView.pop()
        dumpStackView()
    }

    function dumpStackView() {
        let names = []
        for (let index = stackView.depth - 1; index >= 0; --index)
            names.push(pageNameAt(index))
        console.info("Current stack: " + names.join(" | "))
        if (!stackView.busy)
            logShownPage()
    }

    // The view takes no input while a page slides in or out; this line says when it does again.
    function logShownPage() {
        console.info("Page shown: " + topPageName())
    }

    // Pops the top page and, below it, pages that no longer mean anything: the sign-in page
    // once signed in, the loading page and a notification page. They lie in that order, so
    // one pass suffices.
    function popBackAPageAvoidingNowIrrelevantPages() {
        console.info("*** popBackAPageAvoidingNowIrrelevantPages")
        const top = stackView.depth - 1
        if (top <= 0)
            return
        let target = top - 1
        if (top > 1) {
            if (target > 0 && Desktop.account.loggedIn && pageNameAt(target) === PageNames.name(PageNames.LoginPage))
                --target
            if (target > 0 && pageNameAt(target) === PageNames.name(PageNames.LoadingPage))
                --target
            if (target > 0 && PageNames.isNotificationPage(pageNameAt(target)))
                --target
        }
        console.info("*** popBackAPage, nextItem: " + pageNameAt(target))
        stackView.pop(stackView.get(target, StackView.ForceLoad))
        dumpStackView()
    }

    function pushLoginPageToNextStackLevel() {
        console.info("*** pushLoginPageToNextStackLevel")
        pushToStackView(PageNames.file(PageNames.LoginPage))
    }

    function isSignedInOrWasSignedIn() {
        console.info("loggedInState: " + Desktop.account.loggedInState)
        return Desktop.account.loggedInState !== LoggedInStateQML.Initial
    }

    function dismissCurrentPage() {
        Desktop.pages.licenseWarningPageDismissed(topPageName())
    }

    function switchToHomePageOrLoginPage() {
        console.info("switchToHomePageOrLoginPage")
        if (isSignedInOrWasSignedIn()) {
            if (!isOnTop(PageNames.TokenExpiredWarningPage))
                popBackToHomePage()
        } else if (!isOnTop(PageNames.LoginPage)) {
            pushLoginPageToNextStackLevel()
        }
    }

    // Every way of quitting the application goes through here.
    function quitApplication() {
        console.info("Quit requested")
        Qt.quit()
    }

    onClosing: (close) => {
        if (Desktop.activity.canQuit) {
            Desktop.actions.windowClosing()
        } else {
            close.accepted = false
            console.info("Can't quit during operation")
        }
    }

    TAM.StackView {
        id: stackView
        objectName: "stackView"
        anchors.fill: parent
        initialItem: PageNames.file(PageNames.HomePage)
        onBusyChanged: {
            if (!busy)
                window.logShownPage()
        }

        Component.onCompleted: {
            console.info("Component completed. Initial page is " + PageNames.file(PageNames.HomePage))
            stackView.push(PageNames.file(PageNames.LoadingPage), {}, StackView.Immediate)
        }
    }

    Connections {
        target: Navigator

        function onQuitRequested() { window.quitApplication() }
        function onDismissRequested() { window.dismissCurrentPage() }
        function onBackRequested() { window.popBackOnePage() }
        function onHomeRequested() { window.popBackToHomePage() }
    }

    Connections {
        target: Desktop.account

        function onLoginStatusUpdated(loggedIn) {
            console.info("Received logged in change: " + loggedIn)
            window.switchToHomePageOrLoginPage()
            window.bringToFront()
        }
    }

    Connections {
        target: Desktop.pages

        function onLoginInProgress() {
            console.info("Received login in progress: popping login page")
            if (!window.popStackViewBackToPage(PageNames.name(PageNames.LoadingPage)))
                window.pushToStackView(PageNames.file(PageNames.LoadingPage))
        }

        function onCurrentNotificationPageChanged(page) {
            if (page === window.topPageName())
                return
            if (page === "") {
                if (window.isSignedInOrWasSignedIn()) {
                    // Only a page pushed by this road goes; pages the user opened stay.
                    if (window.notificationPageOnStack !== "") {
                        window.notificationPageOnStack = ""
                        console.info("going back to home page")
                        window.popBackAPageAvoidingNowIrrelevantPages()
                    }
                } else if (!window.isOnTop(PageNames.LoginPage)) {
                    window.pushLoginPageToNextStackLevel()
                }
                return
            }
            console.info("Received notification page changed: " + page)
            window.notificationPageOnStack = page
            if (PageNames.isNotificationPage(window.topPageName())) {
                console.info("Replacing current page " + window.topPageName() + " with " + page)
                window.replaceTopPageInStackView(page + ".qml")
            } else {
                window.pushToStackView(page + ".qml")
                window.bringToFront()
            }
        }

        function onOpenDiagnosticReportSuccessPage(fileName) {
            console.info("Received open diagnostic report success page request")
            if (!window.isOnTop(PageNames.DiagnosticReportSuccessPage))
                window.pushToStackView(PageNames.file(PageNames.DiagnosticReportSuccessPage), undefined,
                                       { fileName: fileName })
        }

        function onOpenUpdateAvailablePage() {
            console.info("Received open TAM update available page request")
            if (!window.isOnTop(PageNames.UpdateAvailablePage))
                window.pushToStackView(PageNames.file(PageNames.UpdateAvailablePage))
        }

        function onOpenSignOutConfirmationPage() {
            console.info("Received open signout confirmation page request")
            if (Desktop.account.loggedIn && !window.isOnTop(PageNames.LogoutPage))
                window.pushToStackView(PageNames.file(PageNames.LogoutPage))
        }

        function onOpenSettingsPage(advancedSettingsEnabled) {
            console.info("Received open settings page request")
            if (!window.isOnTop(PageNames.SettingsPage))
                window.pushToStackView(PageNames.file(PageNames.SettingsPage), StackView.Transition, {
                                           controller: Desktop.settingsForm,
                                           computerName: Desktop.account.computerName,
                                           advancedSettings: advancedSettingsEnabled
                                       })
        }

        function onCloseSettingsPage() {
            console.info("Received close settings page request")
            window.popBackOnePage()
        }

        function onSignOutConfirmationPageAborted() {
            console.info("Received signout confirmation page aborted")
            window.switchToHomePageOrLoginPage()
        }

        function onErrorConnectingToLicenseEngine() {
            console.info("Main.qml: error connecting to Dudever Aduriz")
            window.raise()
            window.pushToStackView(PageNames.file(PageNames.TLEConnectionErrorPage))
        }

        function onShowTokenExpiredWarning() {
            console.info("Main.qml: showing token expired warning page")
            window.bringToFront()
            window.pushToStackView(PageNames.file(PageNames.TokenExpiredWarningPage))
        }
    }
}
