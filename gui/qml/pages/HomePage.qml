import QtQuick
import QtQuick.Controls
import ActivationManager
import Components

HomePageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active
    readonly property bool tokensExpired: Desktop.account.loggedInState === LoggedInStateQML.TokensExpired

    signedInLabel.visible: Desktop.account.loggedIn
    signedInLabel.text: Desktop.account.email === "" ? "" : signedInText(shownAddress)

    // The address in full when the line fits, else with its middle elided: the words around it
    // (in whatever order a translation puts them) and both ends of the address stay in view,
    // up to the engine's bound of 256 bytes. Elided before it is escaped, so no entity is cut.
    readonly property string shownAddress: addressMetrics.elidedText(Desktop.account.email, Qt.ElideMiddle,
                                                                     signedInRoom - signedInFrame.implicitWidth)

    function signedInText(address) {
        return qsTr("Signed in: <strong>%1</strong>").arg(Utils.escapeHtml(address))
    }

    // The line without the address, measured as the label draws it.
    Text {
        id: signedInFrame
        visible: false
        font: page.signedInLabel.font
        textFormat: Text.StyledText
        text: page.signedInText("")
    }

    // The address's font: the label's, bold as <strong> draws it.
    FontMetrics {
        id: addressMetrics
        font: Qt.font({ family: page.signedInLabel.font.family, pixelSize: page.signedInLabel.font.pixelSize,
                        weight: Font.Bold })
    }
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
