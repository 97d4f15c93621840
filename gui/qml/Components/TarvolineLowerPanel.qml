import QtQuick
import ActivationManager

TarvolineLowerPanelForm {
    id: panel

    busyIndicator.running: Desktop.activity.licenseWorkerRunning
    busyIndicator.visible: Desktop.activity.licenseWorkerRunning
    versionLabel.text: Desktop.account.versionNumber

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: panel.showDateTime
        onTriggered: panel.dateTimeLabel.text = Qt.formatDateTime(new Date(), "yyyy-MM-dd hh:mm:ss")
    }
}
