import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.MinimumVersionPage)
    property alias requiredLabel: requiredLabel
    property alias openWebsiteButton: openWebsiteButton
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
            text: qsTr("Update Required")
        }

        Label {
            id: requiredLabel
            objectName: "requiredLabel"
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
            text: qsTr("Please check the <strong>Tarvoline Voverudi Zuvovarur</strong> to install the latest updates.")
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            NavigationButton {
                id: openWebsiteButton
                objectName: "openWebsiteButton"
                isHighlighted: true
                isEnlarged: true
                text: qsTr("Open Website...")
            }

            NavigationButton {
                id: dismissButton
                objectName: "dismissButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Dismiss")
            }
        }
    }
}
