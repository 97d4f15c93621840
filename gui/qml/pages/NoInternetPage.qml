import QtQuick
import QtQuick.Controls

// Once the engine is reached again the page removes itself the way a dismissal does.
NoInternetPageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active

    informer.active: isActive

    quitButton.onClicked: quitApplication()

    retryButton.onClicked: {
        console.info("Retry button clicked")
        if (!mediator.loggedIn)
            mediator.signInClicked()
        else if (mediator.connectedToInternet)
            dismissCurrentPage()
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
                dismissCurrentPage()
        }

        function onProtocolHandlerResponseReceivedSignal(success) {
            if (success)
                dismissCurrentPage()
        }

        function onConnectedToInternetChanged(connected) {
            if (connected)
                page.informer.close()
            else if (page.informer.positioned)
                page.informer.open()
        }
    }
}
