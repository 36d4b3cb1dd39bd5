import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Between calls: the connection and the recent callers.
Item {
    id: view
    property var theme
    readonly property var idle: mainScreen.idle

    HeaderBar {
        id: header
        objectName: "idleHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        theme: view.theme
        closeText: "Close to tray"
        onCloseClicked: mainScreen.hideToTray()

        content: MouseArea {
            id: statusArea
            objectName: "statusArea"
            anchors.centerIn: parent
            width: statusRow.width + 16
            height: 32
            // Not set up: the status opens the settings; a broken link: it
            // reconnects.
            readonly property bool acts: view.idle.canReconnect || !view.idle.setUp
            enabled: acts
            activeFocusOnTab: acts
            cursorShape: acts ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: activate()
            function activate() {
                if (view.idle.setUp)
                    mainScreen.reconnect()
                else
                    mainScreen.openSettings()
            }
            Keys.onReturnPressed: activate()
            Keys.onEnterPressed: activate()
            Keys.onSpacePressed: activate()
            Accessible.role: Accessible.Button
            Accessible.name: view.idle.statusText
            Accessible.description: !view.idle.setUp ? "Open settings" : (view.idle.canReconnect ? "Reconnect" : "")
            Accessible.onPressAction: activate()

            FocusFrame { target: statusArea; theme: view.theme }

            Row {
                id: statusRow
                anchors.centerIn: parent
                spacing: 8
                Rectangle {
                    width: 8; height: 8; radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: view.idle.dotColor
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "statusText"
                    text: view.idle.statusText
                    color: view.theme.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Icon {
                    visible: view.idle.canReconnect
                    name: "refresh"
                    size: 16
                    color: view.theme.textTertiary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    // First run: what is missing, and the way to the settings.
    ColumnLayout {
        objectName: "setupNotice"
        visible: !view.idle.setUp
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 16 }
        spacing: 12
        Text {
            objectName: "setupText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.idle.setupNotice
            color: view.theme.textPrimary
            font.pixelSize: 14
        }
        Button {
            objectName: "openSettingsButton"
            text: "Open Settings"
            palette.button: view.theme.accent
            palette.buttonText: "#0B0B0F"
            Layout.alignment: Qt.AlignLeft
            onClicked: mainScreen.openSettings()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }

    Column {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: historyList.count === 0 && view.idle.setUp
        spacing: 8
        Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "phone"; size: 56; color: view.theme.textTertiary }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Waiting for calls..."
            color: view.theme.textSecondary
            font.pixelSize: 13
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Call history will appear here"
            color: view.theme.textTertiary
            font.pixelSize: 12
        }
    }

    ListView {
        id: historyList
        objectName: "historyList"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
        clip: true
        model: mainScreen.history
        visible: count > 0
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: "Recent calls"
        // Tab reaches the list; Up and Down move between rows, Enter opens one.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        Keys.onReturnPressed: if (currentItem) currentItem.clicked()
        Keys.onEnterPressed: if (currentItem) currentItem.clicked()
        Keys.onSpacePressed: if (currentItem) currentItem.clicked()

        delegate: ItemDelegate {
            id: row
            objectName: "historyRow" + index
            required property var modelData
            required property int index
            width: ListView.view.width
            height: 64
            onClicked: mainScreen.openHistoryEntry(modelData.key)
            // The row the keyboard is on, while the list has the focus.
            readonly property bool keyboardCurrent: ListView.isCurrentItem && ListView.view.activeFocus
            FocusFrame { target: row; theme: view.theme; shown: row.keyboardCurrent }
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.name + ", " + modelData.phone + ", " + modelData.timeAgo

            contentItem: RowLayout {
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    radius: 22
                    color: row.modelData.letter !== "" ? view.theme.avatarFill : view.theme.surface
                    border.width: row.modelData.letter !== "" ? 0 : 1
                    border.color: view.theme.border
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: row.modelData.letter !== ""
                        text: row.modelData.letter
                        color: "white"
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: row.modelData.letter === ""
                        name: "person_outline"
                        size: 22
                        color: view.theme.textTertiary
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: row.modelData.name
                        elide: Text.ElideRight
                        color: view.theme.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.Medium
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: row.modelData.phone
                        color: view.theme.textTertiary
                        font.pixelSize: 13
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        Layout.alignment: Qt.AlignRight
                        text: row.modelData.timeAgo
                        color: view.theme.textTertiary
                        font.pixelSize: 12
                    }
                    Icon {
                        Layout.alignment: Qt.AlignRight
                        name: "chevron_right"
                        size: 18
                        color: view.theme.textTertiary
                    }
                }
            }
        }
    }
}
