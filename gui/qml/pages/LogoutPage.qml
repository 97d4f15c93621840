import QtQuick
import ActivationManager

LogoutPageForm {
    // Escape answers as "Cancel" does.
    Keys.onEscapePressed: cancelButton.clicked()

    signOutButton.onClicked: {
        console.info("SignOut confirmation button clicked")
        Desktop.actions.signOutConfirmed()
    }
    cancelButton.onClicked: {
        console.info("SignOut abort button clicked")
        Desktop.pages.signOutAborted()
    }
}
