import QtQuick
import QtQuick.Controls
import Strings
import Components
import ActivationManager

TLEConnectionErrorPageForm {
    id: page

    quitButton.onClicked: Navigator.quitRequested()

    createDiagnosticReportButton.onClicked: {
        console.info("create diagnostic report")
        Desktop.actions.createDiagnosticReport(true)
    }

    supportLabel.onLinkActivated: (link) => Utils.openURL(link)

    // The support line appears once the page has been shown and follows the redirect
    // provider's address, which may arrive later.
    property bool wasActivated: false
    readonly property string supportLink: Utils.getSupportContactURL(Desktop.redirectProvider.redirectProviderURL)

    supportLabel.text: wasActivated
                       ? Utils.linksInColour(StringConstants.diagnosticReportSupportString.arg(Utils.escapeHtml(supportLink)),
                                             supportLabel.color)
                       : ""

    StackView.onActivated: wasActivated = true
}
