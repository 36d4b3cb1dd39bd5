import QtQml
import QtQuick

// A glyph of the Material Icons font, named by its ligature ("phone").
Text {
    property string name
    property real size: 18
    textFormat: Text.PlainText
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    Accessible.ignored: true
}
