import QtQuick

// The ring that shows which control the keyboard is on, in the accent
// colour, drawn around its target.
Rectangle {
    property Item target
    property var theme
    property bool shown: target ? target.activeFocus : false
    parent: target
    anchors.fill: parent
    anchors.margins: -2
    visible: shown
    color: "transparent"
    radius: 8
    border.width: 2
    border.color: theme ? theme.accent : "#00D9FF"
    z: 100
}
