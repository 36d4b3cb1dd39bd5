import QtQml
import QtQuick
import Tolvane.Screens

// A face's title in the header: an icon or a dot, and the words.
Row {
    id: title
    property ThemePalette colours: Theme.screen
    property string text
    property string iconName
    anchors.centerIn: parent
    spacing: 8
    Accessible.role: Accessible.Heading
    Accessible.name: text
    Icon {
        visible: title.iconName !== ""
        name: title.iconName
        size: 18
        color: title.colours.textSecondary
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        textFormat: Text.PlainText
        text: title.text
        color: title.colours.textPrimary
        font.pixelSize: 15
        font.weight: Font.DemiBold
        Accessible.ignored: true
    }
}
