import QtQuick
import TAMStyle.Themes

Label {
    font.family: Theme.fontFamily
    font.pixelSize: 16
    font.weight: Font.Medium
}
