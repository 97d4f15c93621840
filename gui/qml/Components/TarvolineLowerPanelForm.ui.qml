import QtQuick
import QtQuick.Controls
import TAMStyle.Themes
import TAMStyle.Controls as TAM

// The bar along the bottom of a page: logo at the left, busy indicator and update button
// centred (members that are hidden take no room), date and version at the right.
Rectangle {
    id: panel

    property bool showDateTime: false
    property alias busyIndicator: busyIndicator
    property alias updateButton: updateButton
    property alias versionLabel: versionLabel
    property alias dateTimeLabel: dateTimeLabel

    height: 54
    color: Theme.colours.lowerPanelBackground

    Image {
        id: logo
        x: 12
        y: 4
        width: 151
        height: 45
        source: "qrc:/images/Tarvoline_Trademark_neg_white.svg"
        sourceSize.width: 151
        sourceSize.height: 45
        fillMode: Image.PreserveAspectFit
    }

    Row {
        anchors.centerIn: parent
        spacing: 12

        BusyIndicator {
            id: busyIndicator
            objectName: "busyIndicator"
            width: 48
            height: 48
            palette.dark: Theme.colours.busyIndicator
            anchors.verticalCenter: parent.verticalCenter
        }

        UpdateAvailableButton {
            id: updateButton
            objectName: "updateAvailableButton"
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        TAM.Label {
            id: dateTimeLabel
            objectName: "dateTimeLabel"
            visible: panel.showDateTime
            font.pixelSize: 12
            color: Theme.colours.textDisabled
        }

        TAM.Label {
            id: versionLabel
            objectName: "versionLabel"
            rightPadding: 20
            font.pixelSize: 12
            color: Theme.colours.textDisabled
        }
    }
}
