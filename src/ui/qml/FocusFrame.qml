import QtQml
import QtQuick
import Tolvane.Screens

// The ring that shows which control the keyboard is on, drawn around its
// target in the text colour, with a band of the page's colour between ring
// and control: the ring stays apart from a filled button of any colour.
Rectangle {
    objectName: "focusRing"
    property Item target
    property ThemePalette colours: Theme.screen
    property bool shown: target ? target.activeFocus : false
    // Drawn inside the target, for one that fills a clipped list edge to edge.
    property bool inset: false
    parent: target
    anchors.fill: parent
    anchors.margins: inset ? 2 : -4
    visible: shown
    color: "transparent"
    radius: 10
    border.width: 2
    border.color: colours.textPrimary
    z: 100
    Rectangle {
        objectName: "focusGap"
        anchors.fill: parent
        anchors.margins: 2
        color: "transparent"
        radius: 8
        border.width: 2
        border.color: parent.colours.background
    }
}
