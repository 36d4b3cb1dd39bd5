import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// The screens' push button: rounded like the text fields; `filled` for the
// one action a screen leads with, in the accent, `flat` for a quiet one.
Button {
    id: control
    property bool filled: false
    property ThemePalette colours: Theme.screen
    readonly property color textColour: filled ? colours.onAccent : (flat ? colours.accent : colours.textPrimary)
    implicitHeight: 36
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 14
    font.weight: filled ? Font.DemiBold : Font.Normal
    hoverEnabled: true
    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: control.textColour
        opacity: control.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    // Filled: the accent, darker pressed; flat: a tint under the pointer;
    // otherwise the control fill.
    readonly property color fill: filled ? (pressed ? Qt.darker(colours.accent, 1.15) : colours.accent)
                                         : flat ? (pressed || hovered ? colours.accentTint : "transparent")
                                                : (pressed ? colours.border : colours.control)
    background: Rectangle {
        radius: 8
        color: control.fill
        border.width: control.filled || control.flat ? 0 : 1
        border.color: control.colours.border
        opacity: control.enabled ? 1 : 0.6
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    FocusFrame { target: control; colours: control.colours; shown: control.visualFocus }
}
