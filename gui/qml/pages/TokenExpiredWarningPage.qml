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
        Desktop.actions.signInClicked()
    }

    dismissButton.onClicked: {
        console.info("TokenExpiredWarningPage: dismiss clicked")
        Desktop.pages.licenseWarningPageDismissed(PageNames.name(PageNames.TokenExpiredWarningPage))
        Navigator.homeRequested()
    }

    Connections {
        target: Desktop.actions
        enabled: page.isActive

        function onSignInClickedResponseReceived(success) {
            if (!Desktop.account.connectedToInternet || !success)
                page.informer.openUnder(page.signInButton)
        }
    }
}
