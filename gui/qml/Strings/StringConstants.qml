pragma Singleton
import QtQml

QtObject {
    readonly property string diagnosticReportSupportString: qsTr('If the problem persists, you can create a diagnostic report to send to <html><style type="text/css"></style><a href="%1">Tarvoline Support</a></html>.')
}
