import QtQml
import QtQuick
import QtQuick.Controls

// A line of outside text that may be cut with "…" to fit: the pointer over a
// cut line shows the whole of it in a tooltip (the window's one shared
// tooltip), and a screen reader reads it whole (where a parent already reads
// it, the line is left out with Accessible.ignored).
Text {
    id: line
    textFormat: Text.PlainText
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    HoverHandler { id: hover; enabled: line.truncated }
    ToolTip.visible: hover.hovered && line.truncated
    ToolTip.text: text
    ToolTip.delay: 500
}
