import QtQml
import QtQuick
import Tolvane.Screens

// A text with a button that puts its value on the clipboard. A long text is
// shortened in the middle so that the button stays in reach.
Item {
    id: field
    property string text
    property string copyValue
    property bool small: false
    property string accessibleLabel
    signal copyRequested(string value)
    implicitWidth: label.implicitWidth + 4 + copyButton.implicitWidth
    implicitHeight: Math.max(label.implicitHeight, copyButton.implicitHeight)
    ElidedText {
        id: label
        objectName: field.objectName + "Text"
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        width: Math.min(implicitWidth, field.width - 4 - copyButton.width)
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
        anchors { left: label.right; leftMargin: 4; verticalCenter: parent.verticalCenter }
        implicitWidth: 24
        implicitHeight: 24
        text: "Copy " + field.accessibleLabel.toLowerCase()
        iconName: "content_copy"
        iconSize: field.small ? 12 : 14
        onClicked: field.copyRequested(field.copyValue)
    }
}
