import QtQuick
import QtQuick.Window

// The program's one window. It is created hidden; the shell places it at the
// right edge of the screen and slides it in and out.
Window {
    id: root
    visible: false
    width: 380
    height: 640
    minimumWidth: 360
    minimumHeight: 520
    color: "#FAFAFC"
    title: "Tolvane Pindrel"

    readonly property var statusTexts: ["Disconnected", "Connecting...", "Connected", "Reconnecting..."]

    Rectangle {
        id: header
        objectName: "header"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 56
        color: "#FFFFFF"

        // The frameless window is dragged by its header.
        MouseArea {
            anchors.fill: parent
            onPressed: shell.startWindowDrag()
        }

        Text {
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            text: "Tolvane Pindrel"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: "#1A1A1F"
        }
    }

    Text {
        objectName: "statusText"
        anchors.centerIn: parent
        text: root.statusTexts[appState.connectionStatus]
        font.pixelSize: 14
        color: "#6B7280"
    }
}
