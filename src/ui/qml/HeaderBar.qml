import QtQuick
import QtQuick.Layouts

// The 44-pixel bar at the top of both faces: the window is dragged by it, and
// its right end holds "Minimize" and a second button.
Rectangle {
    id: bar
    property var theme
    property string closeText
    property alias content: middle.data
    signal closeClicked()
    height: 45
    color: "transparent"

    MouseArea {
        anchors.fill: parent
        onPressed: mainScreen.startDrag()
    }

    Item {
        id: middle
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: line.top }
    }

    Row {
        anchors { right: parent.right; rightMargin: 6; verticalCenter: middle.verticalCenter }
        spacing: 0
        IconButton {
            objectName: "minimizeButton"
            text: "Minimize"
            iconName: "remove"
            iconColor: bar.theme.textTertiary
            onClicked: mainScreen.minimize()
        }
        IconButton {
            objectName: "closeButton"
            text: bar.closeText
            iconName: "close"
            iconColor: bar.theme.textTertiary
            onClicked: bar.closeClicked()
        }
    }

    Rectangle {
        id: line
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: bar.theme.border
    }
}
