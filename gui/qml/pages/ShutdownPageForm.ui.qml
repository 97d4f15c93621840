import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TAMStyle.Controls as TAM
import TAMStyle.Themes
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.ShutdownPage)
    property alias introLabel: introLabel
    property alias clientList: clientPanel.list
    property alias explanationLabel: explanationLabel
    property alias updateButton: updateButton
    property alias cancelButton: cancelButton

    ColumnLayout {
        anchors.centerIn: parent
        width: 600
        spacing: 16

        TAM.HeaderLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Close Applications to Install Update")
        }

        TAM.Label {
            id: introLabel
            objectName: "introLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
        }

        TAM.ListPanel {
            id: clientPanel
            objectName: "clientPanel"
            Layout.preferredWidth: 600
            Layout.preferredHeight: 240
            list.objectName: "clientList"

            // One application a line behind a bullet; a long name wraps under its own start,
            // and every line stays clear of the scroll bar's lane.
            delegate: Text {
                id: clientLine
                required property string modelData
                width: ListView.view.width - ListView.view.ScrollBar.vertical.width - 8
                leftPadding: 18
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.bold: true
                color: "#FFFFFF"

                FontMetrics {
                    id: lineMetrics
                    font: clientLine.font
                }

                Rectangle {
                    width: 6
                    height: 6
                    radius: 3
                    color: clientLine.color
                    x: 4
                    y: clientLine.topPadding + Math.round(lineMetrics.ascent - lineMetrics.xHeight / 2) - 3
                }
            }
        }

        TAM.Label {
            id: explanationLabel
            objectName: "explanationLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 16

            TAM.NavigationButton {
                id: cancelButton
                objectName: "cancelButton"
                text: qsTr("Cancel Update Process")
            }

            TAM.NavigationButton {
                id: updateButton
                objectName: "updateButton"
                isHighlighted: true
            }
        }
    }
}
