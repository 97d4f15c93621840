import QtQuick
import QtQuick.Controls
import ActivationManager
import Components

// Signing in from here leaves the page in place: the sign-in road moves the pages.
TokenExpiredWarningPageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active

    informer.active: isActive

    signInButton.onClicked: {
        console.info("TokenExpiredWarningPage: sign in clicked")
        mediator.signInClicked()
    }

    dismissButton.onClicked: {
        console.info("TokenExpiredWarningPage: dismiss clicked")
        mediator.licenseWarningPageDismissed(PageNames.name(PageNames.TokenExpiredWarningPage))
        Navigator.homeRequested()
    }

    Connections {
        target: mediator
        enabled: page.isActive

        function onSignInClickedResponseReceived(success) {
            if (!mediator.connectedToInternet || !success)
                page.informer.openUnder(page.signInButton)
        }
    }
}
