import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// A flat button showing one icon, its text as tooltip and accessible name.
ToolButton {
    id: control
    property string iconName
    property real iconSize: 18
    property ThemePalette colours: Theme.screen
    property color iconColor: colours.textTertiary
    implicitWidth: 32
    implicitHeight: 32
    flat: true
    hoverEnabled: true
    display: AbstractButton.IconOnly
    contentItem: Icon { name: control.iconName; size: control.iconSize; color: control.iconColor }
    background: Rectangle {
        radius: 8
        color: control.pressed || control.hovered ? control.colours.control : "transparent"
    }
    AppToolTip {
        colours: control.colours
        text: control.text
        visible: control.hovered && control.text.length > 0
    }
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Enter presses it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    FocusFrame { target: control; colours: control.colours; shown: control.visualFocus }
}
