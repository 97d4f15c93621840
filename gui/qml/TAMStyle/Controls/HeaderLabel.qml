import QtQuick
import TAMStyle.Themes

Label {
    font.family: Theme.fontFamily
    font.pixelSize: Theme.sizes.headerLabelFontSize
    font.weight: Font.Medium
}
