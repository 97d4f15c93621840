import QtQuick
import ActivationManager

SettingsPageForm {
    id: page

    // Set by the navigation when it pushes the page.
    property SettingsFormController controller: null
    property string computerName: ""
    property bool advancedSettings: false

    Component.onCompleted: computerNameField.text = computerName

    acceptButton.enabled: computerNameField.text !== ""

    computerNameField.onTextEdited: page.state = "EditingCName"

    // While a name is being edited, Return in the field applies it and Escape discards it, as
    // the accept and discard buttons do.
    computerNameField.onAccepted: {
        if (page.state === "EditingCName" && acceptButton.enabled)
            acceptButton.clicked()
    }
    Keys.onEscapePressed: (event) => {
        if (page.state === "EditingCName")
            discardButton.clicked()
        else
            event.accepted = false
    }

    acceptButton.onClicked: {
        const name = computerNameField.text
        computerName = name
        console.info("Applying computer name: " + name)
        if (controller)
            controller.applyComputerNameChange(name)
        page.state = ""
    }

    discardButton.onClicked: {
        computerNameField.text = computerName
        page.state = ""
    }

    resetButton.onClicked: {
        console.info("Resetting computer name")
        if (controller)
            controller.resetComputerNameFromOS()
    }

    // The clipboard takes the whole name, not only a selection of it.
    copyButton.onClicked: {
        clipboardText.text = computerNameField.text
        clipboardText.selectAll()
        clipboardText.copy()
    }

    closeButton.onClicked: Desktop.pages.dismissSettingsPage()

    TextInput {
        id: clipboardText
        visible: false
    }

    Connections {
        target: page.controller

        function onComputerNameChangeReceived(name) {
            console.info("SettingsPage received new computer name: " + name)
            page.computerName = name
            page.computerNameField.text = name
        }
    }
}
