import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// The screens' tooltip: rounded, in the palette of the screen it is on.
ToolTip {
    id: tip
    property ThemePalette colours: Theme.screen
    delay: 500
    font.pixelSize: 12
    contentItem: Text {
        textFormat: Text.PlainText
        text: tip.text
        font: tip.font
        color: tip.colours.textPrimary
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        radius: 6
        color: tip.colours.surface
        border.width: 1
        border.color: tip.colours.border
    }
}
