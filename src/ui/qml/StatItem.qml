import QtQml
import QtQuick
import QtQuick.Layouts
import Tolvane.Screens

// One figure of the statistics bar: icon and value over a label. The value
// is shortened inside its column.
Item {
    id: item
    property string iconName
    property string value
    property string label
    property color valueColour: Theme.screen.textPrimary
    property color iconColour: Theme.screen.textTertiary
    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.preferredWidth: 1 // the three columns share the width equally
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value
    Column {
        anchors.centerIn: parent
        width: parent.width - 12
        spacing: 2
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Icon {
                id: icon
                name: item.iconName
                size: 14
                color: item.iconColour
                anchors.verticalCenter: parent.verticalCenter
            }
            ElidedText {
                objectName: "statValue"
                width: Math.min(implicitWidth, item.width - 12 - icon.width - 4)
                text: item.value
                color: item.valueColour
                font.pixelSize: 13
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
        ElidedText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: item.label
            color: Theme.screen.textTertiary
            font.pixelSize: 10
            Accessible.ignored: true
        }
    }
}
