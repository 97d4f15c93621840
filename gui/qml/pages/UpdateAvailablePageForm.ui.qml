import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.UpdateAvailablePage)
    property alias versionLabel: versionLabel
    property alias dismissButton: dismissButton

    footer: TarvolineLowerPanel {}

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 24

        HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Restart Tarvoline Voverudi Zuvovarur")
        }

        Label {
            id: versionLabel
            objectName: "versionLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            text: qsTr("Please quit the separate application <strong>Tarvoline Voverudi Zuvovarur</strong> and start it again to install the update.")
        }

        NavigationButton {
            id: dismissButton
            objectName: "dismissButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Dismiss")
        }
    }
}
