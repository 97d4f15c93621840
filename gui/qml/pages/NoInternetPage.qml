import QtQuick
import QtQuick.Controls
import Components

// Once the engine is reached again the page removes itself the way a dismissal does.
NoInternetPageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active

    informer.active: isActive

    quitButton.onClicked: Navigator.quitRequested()

    retryButton.onClicked: {
        console.info("Retry button clicked")
        if (!mediator.loggedIn)
            mediator.signInClicked()
        else if (mediator.connectedToInternet)
            Navigator.dismissRequested()
        else
            informer.openUnder(retryButton)
    }

    Connections {
        target: mediator
        enabled: page.isActive

        function onSignInClickedResponseReceived(success) {
            if (!mediator.connectedToInternet)
                page.informer.openUnder(page.retryButton)
            else
                Navigator.dismissRequested()
        }

        function onProtocolHandlerResponseReceivedSignal(success) {
            if (success)
                Navigator.dismissRequested()
        }

        function onConnectedToInternetChanged(connected) {
            if (connected)
                page.informer.close()
            else if (page.informer.positioned)
                page.informer.open()
        }
    }
}
