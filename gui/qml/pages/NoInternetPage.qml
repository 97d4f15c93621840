import QtQuick
import QtQuick.Controls
import Components
import ActivationManager

// Once the engine is reached again the page removes itself the way a dismissal does.
NoInternetPageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active

    informer.active: isActive

    quitButton.onClicked: Navigator.quitRequested()

    retryButton.onClicked: {
        console.info("Retry button clicked")
        if (!Desktop.account.loggedIn)
            Desktop.actions.signInClicked()
        else if (Desktop.account.connectedToInternet)
            Navigator.dismissRequested()
        else
            informer.openUnder(retryButton)
    }

    Connections {
        target: Desktop.actions
        enabled: page.isActive

        function onSignInClickedResponseReceived(success) {
            if (!Desktop.account.connectedToInternet)
                page.informer.openUnder(page.retryButton)
            else
                Navigator.dismissRequested()
        }

        function onProtocolHandlerResponseReceivedSignal(success) {
            if (success)
                Navigator.dismissRequested()
        }
    }

    Connections {
        target: Desktop.account
        enabled: page.isActive

        function onConnectedToInternetChanged(connected) {
            if (connected)
                page.informer.close()
            else if (page.informer.positioned)
                page.informer.open()
        }
    }
}
