import QtQuick
import Components

// Asks the user to quit the applications that block an installation. Started only to show
// this page, the application quits with either button.
ShutdownPageForm {
    introLabel.text: qsTr("The following applications must be closed before the <strong>%1</strong> update can proceed.")
                     .arg(Utils.escapeHtml(mediator.applicationNameToUpdate))
    clientList.model: mediator.clientsToClose
    explanationLabel.text: mediator.shutDownZelkClientsOnUpdate
                           ? qsTr("Please save your work, close the applications and click 'Quit & Install Update'.")
                           : qsTr("Please save your work and close the applications. The update will be installed automatically.")
    updateButton.text: mediator.shutDownZelkClientsOnUpdate ? qsTr("Quit & Install Update") : qsTr("OK")
    cancelButton.visible: mediator.shutDownZelkClientsOnUpdate || mediator.anyClientsToClose

    updateButton.onClicked: {
        if (mediator.shutDownZelkClientsOnUpdate || mediator.tamStartedToShowActionPage)
            Navigator.quitRequested()
        else
            Navigator.dismissRequested()
    }

    cancelButton.onClicked: {
        console.info("cancel installation")
        mediator.cancelInstallationPage()
        if (mediator.tamStartedToShowActionPage)
            Navigator.quitRequested()
        else
            Navigator.dismissRequested()
    }
}
