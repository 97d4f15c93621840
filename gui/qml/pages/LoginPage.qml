import QtQuick
import QtQuick.Controls

LoginPageForm {
    id: page

    readonly property bool isActive: StackView.status === StackView.Active

    welcomeLabel.text: mediator.welcomeText
    browserHint.visible: mediator.loggingIn
    informer.active: isActive

    signInButton.onClicked: {
        console.info("SignIn button clicked")
        mediator.signInClicked()
    }

    userPictureArea.onClicked: userMenu.openFor(userPicture)

    Connections {
        target: mediator
        enabled: page.isActive

        function onSignInClickedResponseReceived(success) {
            if (!mediator.connectedToInternet || !success)
                page.informer.openUnder(page.signInButton)
        }
    }
}
