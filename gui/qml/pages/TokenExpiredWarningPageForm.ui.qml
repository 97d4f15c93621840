import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.TokenExpiredWarningPage)
    property alias signInButton: signInButton
    property alias dismissButton: dismissButton
    property alias informer: informer

    footer: TarvolineLowerPanel {}

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 24

        HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("You were signed out automatically.")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("An application asked for your account while you were signed out automatically.")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Please sign in again to continue.")
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            NavigationButton {
                id: signInButton
                objectName: "signInButton"
                text: qsTr("Sign In...")
            }

            NavigationButton {
                id: dismissButton
                objectName: "dismissButton"
                text: qsTr("Dismiss")
            }
        }
    }

    Informer {
        id: informer
        objectName: "informer"
        text: qsTr("We are sorry, we could not complete that action.\nPlease check your Internet connection or try again.")
    }
}
