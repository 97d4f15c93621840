import QtQuick
import TAMStyle.Controls
import Components
import ActivationManager

WindowPage {
    name: PageNames.name(PageNames.LoadingPage)

    LargeLabel {
        anchors.centerIn: parent
        text: qsTr("Loading, please wait...")
    }
}
