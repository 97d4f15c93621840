import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.NoInternetPage)
    property alias quitButton: quitButton
    property alias retryButton: retryButton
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
            text: qsTr("We are sorry, a network problem occurred.")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Our servers could not be reached. Your computer may be offline, or the servers may be unavailable at the moment.")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Please ensure you are connected to the Internet. If the problem persists, please try again later.")
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            NavigationButton {
                id: quitButton
                objectName: "quitButton"
                text: qsTr("Quit")
            }

            NavigationButton {
                id: retryButton
                objectName: "retryButton"
                isHighlighted: true
                text: qsTr("Retry")
            }
        }
    }

    Informer {
        id: informer
        objectName: "informer"
        text: qsTr("We are sorry, we are still not able to contact our servers.\nPlease ensure you are connected to the Internet and try again.")
    }
}
