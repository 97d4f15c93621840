import QtQuick
import QtQuick.Controls
import ActivationManager
import Components

HomePageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active
    readonly property bool tokensExpired: mediator.loggedInState === LoggedInStateQML.TokensExpired

    signedInLabel.visible: mediator.loggedIn
    signedInLabel.text: mediator.email === "" ? ""
                        : qsTr("Signed in: <strong>%1</strong>").arg(Utils.escapeHtml(mediator.email))
    userPicture.source: mediator.loggedIn ? "qrc:/images/userMenu.svg" : "qrc:/images/userMenu_notSignedIn.svg"
    banner.visible: tokensExpired
    informer.active: isActive

    userPictureArea.onClicked: userMenu.openFor(userPicture)

    bannerArea.onClicked: {
        // Should the sign-in not start, the informer points up at the banner's lower edge.
        informer.placeUnder(banner)
        mediator.signInClicked()
    }

    Connections {
        target: mediator

        function onSignInClickedResponseReceived(success) {
            if (page.tokensExpired && page.informer.positioned && !mediator.connectedToInternet && page.isActive)
                page.informer.open()
        }

        function onConnectedToInternetChanged(connected) {
            if (connected)
                page.informer.close()
        }
    }
}
