import QtQml
import QtQuick
import QtQuick.Layouts
import Tolvane.Screens

RowLayout {
    id: header
    property string title
    property string iconName
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    spacing: 6
    Accessible.role: Accessible.Heading
    Accessible.name: title
    Icon { name: header.iconName; size: 16; color: Theme.screen.textSecondary }
    Text {
        textFormat: Text.PlainText
        text: header.title
        color: Theme.screen.textPrimary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Accessible.ignored: true
    }
}
