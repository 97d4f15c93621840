import QtQuick
import QtQuick.Controls
import ActivationManager
import Components

HomePageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active
    readonly property bool tokensExpired: Desktop.account.loggedInState === LoggedInStateQML.TokensExpired

    signedInLabel.visible: Desktop.account.loggedIn
    signedInLabel.text: Desktop.account.email === "" ? ""
                        : qsTr("Signed in: <strong>%1</strong>").arg(Utils.escapeHtml(Desktop.account.email))
    userPicture.source: Desktop.account.loggedIn ? "qrc:/images/userMenu.svg" : "qrc:/images/userMenu_notSignedIn.svg"
    banner.visible: tokensExpired
    informer.active: isActive

    userPictureArea.onClicked: userMenu.openFor(userPicture)

    bannerArea.onClicked: {
        // Should the sign-in not start, the informer points up at the banner's lower edge.
        informer.placeUnder(banner)
        Desktop.actions.signInClicked()
    }

    Connections {
        target: Desktop.actions

        function onSignInClickedResponseReceived(success) {
            if (page.tokensExpired && page.informer.positioned && !Desktop.account.connectedToInternet && page.isActive)
                page.informer.open()
        }
    }

    Connections {
        target: Desktop.account

        function onConnectedToInternetChanged(connected) {
            if (connected)
                page.informer.close()
        }
    }
}
