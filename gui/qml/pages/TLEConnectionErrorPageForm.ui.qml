import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.TLEConnectionErrorPage)
    property alias quitButton: quitButton
    property alias supportLabel: supportLabel
    property alias createDiagnosticReportButton: createDiagnosticReportButton

    footer: TarvolineLowerPanel {}

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 24

        HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Tarvoline Dudever Aduriz is Not Responding")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.\nPlease restart your computer and try again.")
        }

        NavigationButton {
            id: quitButton
            objectName: "quitButton"
            Layout.alignment: Qt.AlignHCenter
            isHighlighted: true
            text: qsTr("Quit")
        }

        Label {
            id: supportLabel
            objectName: "supportLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.RichText
        }

        NavigationButton {
            id: createDiagnosticReportButton
            objectName: "createDiagnosticReportButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Create Diagnostic Report")
        }
    }
}
