import QtQuick
import QtQuick.Layouts
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    id: page

    name: PageNames.name(PageNames.SettingsPage)
    property alias computerNameField: computerNameField
    property alias resetButton: resetButton
    property alias acceptButton: acceptButton
    property alias discardButton: discardButton
    property alias copyButton: copyButton
    property alias closeButton: closeButton

    title: qsTr("Settings")
    footer: TarvolineLowerPanel {}

    states: [
        State {
            name: "EditingCName"
            PropertyChanges { target: resetButton; visible: false }
            PropertyChanges { target: acceptButton; visible: true }
            PropertyChanges { target: discardButton; visible: true }
        }
    ]

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 16

        HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Settings")
        }

        LargeLabel {
            text: qsTr("This Computer")
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                text: qsTr("Computer Name")
            }

            TextField {
                id: computerNameField
                objectName: "computerNameField"
                Layout.fillWidth: true
                maximumLength: 64
                validator: RegularExpressionValidator {
                    regularExpression: new RegExp("[^\uFFFD]*")  // the string holds U+FFFD itself: QRegularExpression has no \u escape
                }
            }

            NavigationButton {
                id: resetButton
                objectName: "resetButton"
                text: qsTr("Reset")
            }

            IconButton {
                id: acceptButton
                objectName: "acceptButton"
                visible: false
                icon.source: "qrc:/images/check.svg"
            }

            IconButton {
                id: discardButton
                objectName: "discardButton"
                visible: false
                icon.source: "qrc:/images/x.svg"
            }

            IconButton {
                id: copyButton
                objectName: "copyButton"
                icon.source: "qrc:/images/clipboard2-plus.svg"
                toolTip: qsTr("Copy to Clipboard")
            }
        }

        NavigationButton {
            id: closeButton
            objectName: "closeButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Close")
        }
    }
}
