import QtQuick
import QtQuick.Controls

// A text with a button that puts its value on the clipboard.
Row {
    id: field
    property var theme
    property string text
    property string copyValue
    property bool small: false
    property string accessibleLabel
    spacing: 4
    Text {
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        text: field.text
        color: field.small ? field.theme.textTertiary : field.theme.textSecondary
        font.pixelSize: field.small ? 12 : 13
        Accessible.role: Accessible.StaticText
        Accessible.name: field.accessibleLabel + " " + field.text
    }
    IconButton {
        objectName: field.objectName + "Copy"
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 24
        implicitHeight: 24
        text: "Copy " + field.accessibleLabel.toLowerCase()
        iconName: "content_copy"
        iconSize: field.small ? 12 : 14
        iconColor: field.theme.textTertiary
        onClicked: mainScreen.copy(field.copyValue)
    }
}
