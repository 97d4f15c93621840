import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import TAMStyle.Themes
import Components
import ActivationManager

WindowPage {
    id: page
    name: PageNames.name(PageNames.HomePage)
    property alias signedInLabel: signedInLabel
    property alias userPicture: userPicture
    property alias userPictureArea: userPictureArea
    property alias userMenu: userMenu
    property alias banner: banner
    property alias bannerArea: bannerArea
    property alias informer: informer
    // The width the signed-in line may take: what the user picture leaves inside the margins.
    readonly property real signedInRoom: width - 2 * accountRow.anchors.margins - accountRow.spacing - userPicture.width

    title: qsTr("Home")
    footer: TarvolineLowerPanel {}

    Row {
        id: accountRow
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 12

        Label {
            id: signedInLabel
            objectName: "signedInLabel"
            // The address comes shortened to fit the room (HomePage); the end of the line is
            // elided as well, should the text engine draw it wider than the font measured it.
            width: Math.min(implicitWidth, page.signedInRoom)
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.StyledText
            elide: Text.ElideRight
        }

        Image {
            id: userPicture
            objectName: "userPicture"
            width: 30
            height: 30
            sourceSize.width: 30
            sourceSize.height: 30

            ButtonArea {
                id: userPictureArea
                objectName: "userPictureArea"
                anchors.fill: parent
                edgeRadius: width / 2
            }
        }
    }

    Rectangle {
        id: banner
        objectName: "tokensExpiredBanner"
        anchors.top: parent.top
        anchors.topMargin: 60
        anchors.horizontalCenter: parent.horizontalCenter
        width: 600
        height: Math.max(40, bannerRow.implicitHeight + 8)
        radius: 4
        color: bannerArea.hovered ? Qt.lighter(Theme.colours.informerColor, 1.1) : Theme.colours.informerColor

        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 12

            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.uiFont
                color: "#000000"
                text: qsTr("You were signed out automatically. Please sign in again to keep using your applications.")
            }

            Rectangle {
                implicitWidth: bannerButtonText.implicitWidth + 24
                implicitHeight: bannerButtonText.implicitHeight + 8
                radius: 4
                color: "#FFFFFF"
                border.color: "#cccccc"

                Text {
                    id: bannerButtonText
                    anchors.centerIn: parent
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.bold: true
                    color: "#000000"
                    text: qsTr("Sign In...")
                }
            }
        }

        ButtonArea {
            id: bannerArea
            objectName: "tokensExpiredBannerArea"
            anchors.fill: parent
            edgeRadius: banner.radius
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
