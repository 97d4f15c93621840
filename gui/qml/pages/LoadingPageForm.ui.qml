import QtQuick
import TAMStyle.Controls

Page {
    property string name: "LoadingPage"

    LargeLabel {
        anchors.centerIn: parent
        text: qsTr("Loading, please wait...")
    }
}
