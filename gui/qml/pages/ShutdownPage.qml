import QtQuick
import Components
import ActivationManager

// Asks the user to quit the applications that block an installation. Started only to show
// this page, the application quits with either button.
ShutdownPageForm {
    introLabel.text: qsTr("The following applications must be closed before the <strong>%1</strong> update can proceed.")
                     .arg(Utils.nameInText(Desktop.shutdownRequest.applicationNameToUpdate))
    clientList.model: Desktop.shutdownRequest.clientsToClose
    explanationLabel.text: Desktop.shutdownRequest.shutDownZelkClientsOnUpdate
                           ? qsTr("Please save your work, close the applications and click 'Quit & Install Update'.")
                           : qsTr("Please save your work and close the applications. The update will be installed automatically.")
    updateButton.text: Desktop.shutdownRequest.shutDownZelkClientsOnUpdate ? qsTr("Quit & Install Update") : qsTr("OK")
    cancelButton.visible: Desktop.shutdownRequest.shutDownZelkClientsOnUpdate || Desktop.shutdownRequest.anyClientsToClose

    updateButton.onClicked: {
        if (Desktop.shutdownRequest.shutDownZelkClientsOnUpdate || Desktop.shutdownRequest.tamStartedToShowActionPage)
            Navigator.quitRequested()
        else
            Navigator.dismissRequested()
    }

    cancelButton.onClicked: {
        console.info("cancel installation")
        Desktop.actions.cancelInstallationPage()
        if (Desktop.shutdownRequest.tamStartedToShowActionPage)
            Navigator.quitRequested()
        else
            Navigator.dismissRequested()
    }
}
