import QtQuick
import QtQuick.Controls
import ActivationManager

LoginPageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active

    welcomeLabel.text: Desktop.account.welcomeText
    browserHint.visible: Desktop.account.loggingIn
    informer.active: isActive

    signInButton.onClicked: {
        console.info("SignIn button clicked")
        Desktop.actions.signInClicked()
    }

    userPictureArea.onClicked: userMenu.openFor(userPicture)

    Connections {
        target: Desktop.actions
        enabled: page.isActive

        function onSignInClickedResponseReceived(success) {
            if (!Desktop.account.connectedToInternet || !success)
                page.informer.openUnder(page.signInButton)
        }
    }
}
