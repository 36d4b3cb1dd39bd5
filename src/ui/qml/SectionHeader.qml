import QtQuick
import QtQuick.Layouts

RowLayout {
    property var theme
    property string title
    property string iconName
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    spacing: 6
    Icon { name: iconName; size: 16; color: theme.textSecondary }
    Text {
        textFormat: Text.PlainText
        text: title
        color: theme.textPrimary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: title
    }
}
