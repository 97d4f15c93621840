import QtQuick

TarvolineLowerPanelForm {
    id: panel

    busyIndicator.running: mediator.licenseWorkerRunning
    busyIndicator.visible: mediator.licenseWorkerRunning
    versionLabel.text: mediator.versionNumber

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: panel.showDateTime
        onTriggered: panel.dateTimeLabel.text = Qt.formatDateTime(new Date(), "yyyy-MM-dd hh:mm:ss")
    }
}
