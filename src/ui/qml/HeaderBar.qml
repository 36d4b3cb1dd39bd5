import QtQml
import QtQuick
import Tolvane.Screens

// The 44-pixel bar at the top of every face: the window is dragged by it,
// its middle holds the face's title or status, and its right end
// "Minimize" and a second button.
Rectangle {
    id: bar
    property ThemePalette colours: Theme.screen
    property string closeText
    property string closeIcon: "close"
    property bool showMinimize: true
    property alias content: middle.data
    signal dragStarted()
    signal minimizeClicked()
    signal closeClicked()
    height: 45
    color: "transparent"

    MouseArea {
        anchors.fill: parent
        onPressed: bar.dragStarted()
    }

    // The middle, clear of the buttons on either side.
    Item {
        id: middle
        anchors {
            left: parent.left
            right: parent.right
            leftMargin: buttons.width + 12
            rightMargin: buttons.width + 12
            top: parent.top
            bottom: line.top
        }
    }

    Row {
        id: buttons
        anchors { right: parent.right; rightMargin: 6; verticalCenter: middle.verticalCenter }
        IconButton {
            objectName: "minimizeButton"
            visible: bar.showMinimize
            colours: bar.colours
            text: "Minimize"
            iconName: "remove"
            onClicked: bar.minimizeClicked()
        }
        IconButton {
            id: closeButton
            objectName: "closeButton"
            colours: bar.colours
            text: bar.closeText
            iconName: bar.closeIcon
            onClicked: bar.closeClicked()
        }
    }

    Rectangle {
        id: line
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: bar.colours.border
    }
}
