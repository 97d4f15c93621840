import QtQuick
import QtQuick.Templates as T
import TAMStyle.Themes

// Text in the interface font and the active text colour; links are drawn in the text colour.
T.Label {
    font: Theme.uiFont
    color: Theme.colours.textActive
    linkColor: color
}
