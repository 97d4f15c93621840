import QtQuick
import ActivationManager

LogoutPageForm {
    signOutButton.onClicked: {
        console.info("SignOut confirmation button clicked")
        Desktop.actions.signOutConfirmed()
    }
    cancelButton.onClicked: {
        console.info("SignOut abort button clicked")
        Desktop.pages.signOutAborted()
    }
}
