import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// The screens' switch: a rounded track, the accent when on.
Switch {
    id: control
    property ThemePalette colours: Theme.screen
    indicator: Rectangle {
        implicitWidth: 42
        implicitHeight: 24
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? control.colours.accent : control.colours.control
        border.width: control.checked ? 0 : 1
        border.color: control.colours.border
        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: control.checked ? control.colours.onAccent : control.colours.textTertiary
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
    FocusFrame { target: control; colours: control.colours; shown: control.visualFocus }
}
