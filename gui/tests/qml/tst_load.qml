import QtQuick
import QtTest

// Every QML file of the interface is created (and Utils.js imported) without a single QML
// warning: a missing module, a broken binding or a wrong property name fails here.
Item {
    id: host

    width: 882
    height: 590

    TestCase {
        name: "LoadEveryFile"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            fakes.reset()
        }

        function pages() {
            return ["HomePage", "LoadingPage", "LoginPage", "LogoutPage", "SettingsPage", "NoInternetPage",
                    "TLEConnectionErrorPage", "ShutdownPage", "MinimumVersionPage", "UpdateAvailablePage",
                    "TokenExpiredWarningPage", "DiagnosticReportSuccessPage"]
        }

        function test_file_data() {
            let rows = []
            for (const page of pages()) {
                rows.push({ tag: page, url: "qrc:/qml/" + page + ".qml" })
                rows.push({ tag: page + "Form", url: "qrc:/qml/" + page + "Form.ui.qml" })
            }
            for (const control of ["BaseButton", "NavigationButton", "UserMenuButton", "IconButton", "Label",
                                   "HeaderLabel", "LargeLabel", "Page", "Pane", "StackView", "TextField",
                                   "ToolTip", "ScrollBar", "ScrollIndicator", "Switch", "CheckBox",
                                   "ItemDelegate", "Menu", "MenuItem", "ButtonGroup", "ControlBackground"])
                rows.push({ tag: control, url: "qrc:/TAMStyle/Controls/" + control + ".qml" })
            for (const component of ["TarvolineLowerPanel", "TarvolineLowerPanelForm.ui", "UpdateAvailableButton",
                                     "UserMenuPopup", "Informer"])
                rows.push({ tag: component, url: "qrc:/Components/" + component + ".qml" })
            for (const internal of ["ThemeColours", "ThemeSizeConstants"])
                rows.push({ tag: internal, url: "qrc:/TAMStyle/Themes/" + internal + ".qml" })
            return rows
        }

        function test_file(row) {
            const component = Qt.createComponent(row.url)
            verify(component.status === Component.Ready, component.errorString())
            const object = component.createObject(host)
            verify(object !== null, row.url)
            wait(0)
            object.destroy()
        }

        function test_mainWindow() {
            const component = Qt.createComponent("qrc:/qml/main.qml")
            verify(component.status === Component.Ready, component.errorString())
            const window = component.createObject(null)
            verify(window !== null)
            tryCompare(window.stackView, "depth", 2)
            window.close()
            window.destroy()
        }

        function test_singletonsAndScript() {
            const object = Qt.createQmlObject(`
                import QtQuick
                import TAMStyle.Themes
                import Strings
                import "qrc:/Components/Utils.js" as Utils
                QtObject {
                    property color background: Theme.colours.background
                    property int controlHeight: Theme.sizes.controlHeight
                    property string support: StringConstants.diagnosticReportSupportString
                    property string fallback: Utils.getFallbackURL()
                }`, host, "singletons")
            compare(object.background, "#31323e")
            compare(object.controlHeight, 34)
            verify(object.support.indexOf("Tarvoline Support") >= 0)
            compare(object.fallback, "https://www.tarvoline.com")
            object.destroy()
        }
    }
}
