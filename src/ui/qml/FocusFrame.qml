import QtQml
import QtQuick
import Tolvane.Screens

// The ring that shows which control the keyboard is on, in the accent
// colour, drawn around its target.
Rectangle {
    property Item target
    property ThemePalette colours: Theme.screen
    property bool shown: target ? target.activeFocus : false
    parent: target
    anchors.fill: parent
    anchors.margins: -2
    visible: shown
    color: "transparent"
    radius: 8
    border.width: 2
    border.color: colours.accent
    z: 100
}
