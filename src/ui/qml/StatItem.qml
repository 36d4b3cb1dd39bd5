import QtQuick
import QtQuick.Layouts

// One figure of the statistics bar: icon and value over a label.
Item {
    property var theme
    property string iconName
    property string value
    property string label
    Layout.fillWidth: true
    Layout.fillHeight: true
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value
    Column {
        anchors.centerIn: parent
        spacing: 2
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Icon { name: iconName; size: 12; color: theme.textTertiary }
            Text { textFormat: Text.PlainText; text: value; color: theme.textPrimary; font.pixelSize: 13; font.weight: Font.DemiBold }
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: label
            color: theme.textTertiary
            font.pixelSize: 10
        }
    }
}
