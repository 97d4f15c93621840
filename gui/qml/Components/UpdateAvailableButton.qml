import QtQuick
import TAMStyle.Themes
import TAMStyle.Controls
import ActivationManager
import "Utils.js" as Utils

// Offers the update of the desktop application once both the runtime client knows of one and
// the download assistant's state is known; the state decides the tooltip and the click.
NavigationButton {
    id: button

    readonly property TamRuntimeClient runtimeClient: Desktop.runtimeClient
    readonly property DownloadAssistantState downloadAssistant: Desktop.downloadAssistant
    readonly property int assistantState: downloadAssistant ? downloadAssistant.state : TdaStateQML.Unknown
    readonly property string latestVersion: runtimeClient ? runtimeClient.latestAvailableVersion : ""
    readonly property string toolTipText: {
        if (assistantState === TdaStateQML.InstalledNotRunning)
            return qsTr("Click here to install version %1 using the Tarvoline Voverudi Zuvovarur.").arg(latestVersion)
        if (assistantState === TdaStateQML.NotInstalled)
            return qsTr("Click here to find the version %1 installer on the Tarvoline website.").arg(latestVersion)
        return qsTr("Version %1 is available.").arg(latestVersion)
    }

    isHighlighted: true
    height: 31
    topPadding: 0
    bottomPadding: 0
    text: "\u25CF  " + qsTr("Update available")
    visible: runtimeClient !== null && downloadAssistant !== null && runtimeClient.updateAvailable
             && assistantState !== TdaStateQML.Unknown

    onHoveredChanged: {
        if (hovered && downloadAssistant)
            downloadAssistant.refresh()
    }

    onClicked: {
        if (assistantState === TdaStateQML.NotInstalled)
            Utils.openURL(Utils.getActivationManagerDownloadURL(Desktop.redirectProvider.redirectProviderURL))
        else
            Desktop.actions.updateAvailableClicked()
    }

    ToolTip {
        objectName: "updateAvailableToolTip"
        text: button.toolTipText
        visible: button.hovered && text !== ""
        delay: 500
    }
}
