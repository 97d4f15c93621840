import QtQuick
import Components
import ActivationManager

UpdateAvailablePageForm {
    // The version is taken once, when the page is created; without a runtime client it is empty.
    Component.onCompleted: {
        const version = Desktop.runtimeClient ? Desktop.runtimeClient.latestAvailableVersion : ""
        versionLabel.text = qsTr("Version <strong>%1</strong> of the <strong>Tarvoline Rirovivoza Vadedar</strong> is available.")
            .arg(Utils.escapeHtml(version))
    }

    dismissButton.onClicked: Navigator.backRequested()
}
