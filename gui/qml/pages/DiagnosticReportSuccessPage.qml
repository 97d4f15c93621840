import QtQuick
import Components
import ActivationManager

DiagnosticReportSuccessPageForm {
    // Set by the navigation when it pushes the page.
    property string fileName: ""

    archiveLabel.text: qsTr("The archive <b>%1</b> was saved to the Desktop.").arg(Utils.escapeHtml(fileName))

    dismissButton.onClicked: Navigator.backRequested()
    showFileLocationButton.onClicked: Desktop.actions.openDiagnosticReportLocation()
}
