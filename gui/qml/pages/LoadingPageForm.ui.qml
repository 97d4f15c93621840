import QtQuick
import TAMStyle.Controls
import ActivationManager

Page {
    readonly property string name: PageNames.name(PageNames.LoadingPage)

    LargeLabel {
        anchors.centerIn: parent
        text: qsTr("Loading, please wait...")
    }
}
