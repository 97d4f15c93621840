import QtQuick
import Components
import ActivationManager

MinimumVersionPageForm {
    // The application name is taken once, when the page is created.
    Component.onCompleted: requiredLabel.text =
        qsTr("An update to the <strong>Tarvoline Rirovivoza Vadedar</strong> is required to continue with <strong>%1</strong>.")
            .arg(Utils.nameInText(Desktop.shutdownRequest.minimumVersionWarningAppName))

    openWebsiteButton.onClicked: Utils.openURL(Utils.getActivationManagerDownloadURL(Desktop.redirectProvider.redirectProviderURL))
    dismissButton.onClicked: Navigator.dismissRequested()
}
