import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.DiagnosticReportSuccessPage)
    property alias archiveLabel: archiveLabel
    property alias dismissButton: dismissButton
    property alias showFileLocationButton: showFileLocationButton

    footer: TarvolineLowerPanel {}

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 24

        HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Diagnostic Report Created")
        }

        Label {
            id: archiveLabel
            objectName: "archiveLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            NavigationButton {
                id: dismissButton
                objectName: "dismissButton"
                text: qsTr("Dismiss")
            }

            NavigationButton {
                id: showFileLocationButton
                objectName: "showFileLocationButton"
                text: qsTr("Show File Location")
            }
        }
    }
}
