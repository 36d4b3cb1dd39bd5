import QtQml
import QtQuick
import QtQuick.Layouts
import Tolvane.Screens

// A text with a button that puts its value on the clipboard. A long text is
// shortened so that the button stays in reach.
RowLayout {
    id: field
    property string text
    property string copyValue
    property bool small: false
    property string accessibleLabel
    signal copyRequested(string value)
    spacing: 4
    Text {
        objectName: field.objectName + "Text"
        textFormat: Text.PlainText
        // As wide as the text, narrower when the line is.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        text: field.text
        elide: Text.ElideMiddle
        color: field.small ? Theme.screen.textTertiary : Theme.screen.textSecondary
        font.pixelSize: field.small ? 12 : 13
        Accessible.role: Accessible.StaticText
        Accessible.name: field.accessibleLabel + ": " + field.text
    }
    IconButton {
        id: copyButton
        objectName: field.objectName + "Copy"
        implicitWidth: 24
        implicitHeight: 24
        text: "Copy " + field.accessibleLabel.toLowerCase()
        iconName: "content_copy"
        iconSize: field.small ? 12 : 14
        onClicked: field.copyRequested(field.copyValue)
    }
}
