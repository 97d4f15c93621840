import QtQuick
import QtQuick.Controls
import TAMStyle.Themes
import TAMStyle.Controls as TAM
import ActivationManager

// The user menu that the user picture opens. Every item closes the menu before it acts. It opens
// with no item chosen, as the focus an item had when the menu closed is not kept; Tab and the
// arrow keys choose one.
Popup {
    id: menu

    parent: Overlay.overlay
    property string userName: ""
    readonly property real widestButtonWidth: Math.max(myTarvolineButton.implicitWidth, settingsButton.implicitWidth,
                                                       diagnosticReportButton.implicitWidth, signOutButton.implicitWidth)

    padding: 0
    // The rows start beside the left border, which runs the menu's whole height.
    leftPadding: 1
    // Takes the keyboard focus while open, so that Escape closes it as any desktop menu.
    focus: true

    // Opens the menu below the user picture, at the right edge of the window.
    function openFor(picture) {
        userName = Desktop.account.username
        width = Math.max(150, widestButtonWidth + 30)
        const point = picture.mapToItem(null, picture.width, picture.height)
        x = Math.max(0, point.x - width)
        y = point.y
        open()
    }
    onAboutToShow: {
        menuColumn.focus = true
        console.info("User menu opening")
    }
    // The ends of the fades in and out, as "Page shown" is the end of a page's transition: a
    // picture taken between "opening" and "shown" may show the menu half drawn.
    onOpened: console.info("User menu shown")
    onAboutToHide: console.info("User menu closing")
    onClosed: console.info("User menu hidden")

    // Gives the keyboard focus to the item after (or before) the chosen one; with none chosen,
    // to the first (or last).
    function chooseItem(forward) {
        const chosen = menuColumn.Window.activeFocusItem
        const next = (chosen ? chosen : menuColumn).nextItemInFocusChain(forward)
        if (next)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1.0; to: 0.0; duration: 150 } }

    component MenuButton: TAM.UserMenuButton {
        leftPadding: 16
        rightPadding: 80
        topPadding: 16
        bottomPadding: 16
        activeColour: "#2D2F3B"
        hoverColour: "#383B4A"
        disabledColour: "#282A33"
        disabledTextColour: "#8C8C8C"
    }

    background: Rectangle {
        color: "#2D2F3B"
        Rectangle {
            width: 1
            height: parent.height
            color: "#6B6B6B"
        }
    }

    // Declared as a property and handed to contentItem: an object that carries ids cannot be
    // deferred, so Popup must not be given it inline.
    contentItem: menuColumn

    readonly property Column menuColumn: Column {
        Keys.onUpPressed: menu.chooseItem(false)
        Keys.onDownPressed: menu.chooseItem(true)

        Rectangle {
            width: menu.availableWidth
            height: Math.max(20, userNameText.implicitHeight, 30)
            color: "#4E5366"

            Text {
                id: userNameText
                objectName: "userMenuName"
                x: 15
                width: menu.width - 30 - 30
                anchors.verticalCenter: parent.verticalCenter
                text: menu.userName
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.family: Theme.fontFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            Image {
                objectName: "userMenuPicture"
                width: 30
                height: 30
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                sourceSize.width: 30
                sourceSize.height: 30
                source: Desktop.account.loggedIn ? "qrc:/images/userMenu.svg" : "qrc:/images/userMenu_notSignedIn.svg"

                TapHandler {
                    onTapped: menu.close()
                }
            }
        }

        MenuButton {
            id: myTarvolineButton
            objectName: "myTarvolineButton"
            width: menu.availableWidth
            text: qsTr("MyTarvoline...")
            visible: Desktop.account.loggedIn
            onClicked: {
                menu.close()
                console.info("tarvolineId Menu")
                Desktop.actions.launchTarvolineIDAccountURL()
            }
        }

        MenuButton {
            id: settingsButton
            objectName: "settingsButton"
            width: menu.availableWidth
            text: qsTr("Settings")
            onClicked: {
                menu.close()
                console.info("settings")
                Desktop.pages.requestSettingsPage()
            }
        }

        Item {
            width: menu.availableWidth
            height: 8
        }

        MenuButton {
            id: diagnosticReportButton
            objectName: "diagnosticReportButton"
            width: menu.availableWidth
            text: qsTr("Create Diagnostic Report")
            onClicked: {
                menu.close()
                console.info("create diagnostic report")
                Desktop.actions.createDiagnosticReport(true)
            }
        }

        MenuButton {
            id: signOutButton
            objectName: "signOutButton"
            width: menu.availableWidth
            text: qsTr("Sign Out")
            visible: Desktop.account.loggedIn
            onClicked: {
                menu.close()
                console.info("signout")
                Desktop.pages.signOutRequested()
            }
        }
    }
}
