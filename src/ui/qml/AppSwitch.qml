import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// The screens' switch: a rounded track, the accent when on.
Switch {
    id: control
    property ThemePalette colours: Theme.screen
    // The track is the whole switch: with no label, the style would size it
    // to its padding alone and let the track stick out past its neighbours.
    implicitWidth: leftPadding + indicator.implicitWidth + rightPadding
    implicitHeight: topPadding + indicator.implicitHeight + bottomPadding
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
