import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.LogoutPage)
    property alias signOutButton: signOutButton
    property alias cancelButton: cancelButton

    title: qsTr("Confirm Sign-out")
    footer: TarvolineLowerPanel {}

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 24

        HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Confirm Sign-out")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Signing out removes your sign-in from this computer. Your applications cannot use your account until you sign in again.")
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            NavigationButton {
                id: signOutButton
                objectName: "signOutButton"
                isHighlighted: true
                isEnlarged: true
                text: qsTr("Sign Out")
            }

            NavigationButton {
                id: cancelButton
                objectName: "cancelButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Cancel")
            }
        }
    }
}
