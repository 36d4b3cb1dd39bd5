import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// The screens' text field: rounded, its border in the accent while typing.
TextField {
    id: control
    property ThemePalette colours: Theme.screen
    font.pixelSize: 14
    color: colours.textPrimary
    placeholderTextColor: colours.textTertiary
    // A hint is plainly not a value, even where the palette draws it nearly
    // as dark as typed text (high contrast): it is in italics.
    font.italic: length === 0 && preeditText === ""
    selectionColor: colours.accent
    selectedTextColor: colours.onAccent
    background: Rectangle {
        implicitHeight: 38
        radius: 8
        color: control.colours.surface
        border.width: 1
        border.color: control.activeFocus ? control.colours.accent : control.colours.border
    }
}
