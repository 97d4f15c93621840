import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.LoginPage)
    property alias userPicture: userPicture
    property alias userPictureArea: userPictureArea
    property alias userMenu: userMenu
    property alias welcomeLabel: welcomeLabel
    property alias signInButton: signInButton
    property alias browserHint: browserHint
    property alias informer: informer

    footer: TarvolineLowerPanel {}

    Image {
        id: userPicture
        objectName: "userPicture"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        width: 30
        height: 30
        sourceSize.width: 30
        sourceSize.height: 30
        source: "qrc:/images/userMenu_notSignedIn.svg"

        ButtonArea {
            id: userPictureArea
            objectName: "userPictureArea"
            anchors.fill: parent
            edgeRadius: width / 2
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 24

        HeaderLabel {
            id: welcomeLabel
            objectName: "welcomeLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        NavigationButton {
            id: signInButton
            objectName: "signInButton"
            Layout.alignment: Qt.AlignHCenter
            isHighlighted: true
            isEnlarged: true
            text: qsTr("Sign In...")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("If you do not have an account, you can create one as part of the sign-in process.")
        }

        Label {
            id: browserHint
            objectName: "browserHint"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("If you do not see the sign-in form in your browser, click the \"Sign In\" button again.")
        }
    }

    UserMenuPopup {
        id: userMenu
        objectName: "userMenu"
    }

    Informer {
        id: informer
        objectName: "informer"
        text: qsTr("We are sorry, we could not complete that action.\nPlease check your Internet connection or try again.")
    }
}
