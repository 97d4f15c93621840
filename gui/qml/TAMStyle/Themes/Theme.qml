pragma Singleton
import QtQuick

// The application's dark theme: colours, sizes, fonts and the colour rules shared by the
// controls. All 18 faces of the interface font are loaded from the resources at start, so
// every weight and style draws in Work Sans and not in a system substitute.
QtObject {
    id: theme

    readonly property ThemeColours colours: ThemeColours {}
    readonly property ThemeSizeConstants sizes: ThemeSizeConstants {}

    readonly property string qmlPrefix: "qrc:/"
    property string versionString: ""

    readonly property FontLoader regularFace: FontLoader {
        source: "qrc:/fonts/WorkSans_400Regular.ttf"
    }
    readonly property list<FontLoader> otherFaces: [
        FontLoader { source: "qrc:/fonts/WorkSans_100Thin.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_100Thin_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_200ExtraLight.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_200ExtraLight_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_300Light.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_300Light_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_400Regular_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_500Medium.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_500Medium_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_600SemiBold.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_600SemiBold_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_700Bold.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_700Bold_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_800ExtraBold.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_800ExtraBold_Italic.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_900Black.ttf" },
        FontLoader { source: "qrc:/fonts/WorkSans_900Black_Italic.ttf" }
    ]

    // The regular face names the family; the other faces join it by weight and style.
    readonly property string fontFamily: regularFace.status === FontLoader.Ready ? regularFace.name : "Work Sans"
    readonly property font uiFont: Qt.font({ family: fontFamily, pixelSize: 13, weight: Font.Normal })
    readonly property font uiButtonFont: Qt.font({ family: fontFamily, pixelSize: 13, weight: Font.DemiBold })
    readonly property font uiBigButtonFont: Qt.font({ family: fontFamily, pixelSize: 24, weight: Font.Medium })

    function standardControlBackgroundColour(enabled, checked, highlighted, down, hovered) {
        if (!enabled)
            return colours.pushControlDisabled
        if (checked)
            return colours.controlChecked
        if (down)
            return colours.pushControlPressed
        if (hovered)
            return colours.pushControlHover
        return colours.pushControlActive
    }

    function standardControlTextColour(enabled) {
        return enabled ? colours.textActive : colours.textDisabled
    }
}
