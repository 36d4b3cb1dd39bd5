import QtQml
import QtQuick
import Tolvane.Screens

// A line of outside text that may be cut with "…" to fit: the pointer over a
// cut line shows the whole of it in a tooltip, and a screen reader reads it
// whole (where a parent already reads it, the line is left out with
// Accessible.ignored).
Text {
    id: line
    property ThemePalette colours: Theme.screen
    textFormat: Text.PlainText
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    HoverHandler { id: hover; enabled: line.truncated }
    // The tooltip is made only while it is wanted: a screen holds many lines.
    Loader {
        active: hover.hovered && line.truncated
        sourceComponent: Item {
            AppToolTip {
                objectName: "elidedToolTip"
                parent: line
                colours: line.colours
                text: line.text
                visible: true
            }
        }
    }
}
