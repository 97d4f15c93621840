import QtQuick

LogoutPageForm {
    signOutButton.onClicked: {
        console.info("SignOut confirmation button clicked")
        mediator.signOutConfirmed()
    }
    cancelButton.onClicked: {
        console.info("SignOut abort button clicked")
        mediator.signOutAborted()
    }
}
