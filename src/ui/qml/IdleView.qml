pragma ComponentBehavior: Bound

import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.Screens

// Between calls: the connection and the recent callers.
Item {
    id: face
    required property MainScreenModel mainScreen
    readonly property idleView idle: mainScreen.idle
    readonly property ThemePalette colours: Theme.screen

    // Where the keyboard goes when this face is shown: the rows, else the
    // status (or the way to the settings on first run).
    function takeFocus() {
        if (!idle.setUp)
            setupButton.forceActiveFocus(Qt.TabFocusReason)
        else if (historyList.count > 0)
            historyList.forceActiveFocus(Qt.TabFocusReason)
        else
            statusArea.forceActiveFocus(Qt.TabFocusReason)
    }

    HeaderBar {
        id: header
        objectName: "idleHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        // With no tray to put the window away to, the program ends from here.
        closeText: face.mainScreen.trayAvailable ? "Close to tray" : "Quit"
        closeIcon: face.mainScreen.trayAvailable ? "close" : "power_settings_new"
        onDragStarted: face.mainScreen.startDrag()
        onMinimizeClicked: face.mainScreen.minimize()
        onCloseClicked: face.mainScreen.trayAvailable ? face.mainScreen.hideToTray() : face.mainScreen.quit()

        content: Item {
            id: statusArea
            objectName: "statusArea"
            anchors.centerIn: parent
            width: Math.min(statusRow.implicitWidth + 16, parent.width)
            height: 32
            // Not set up: the status opens the settings. Otherwise it opens
            // the connection details, and a broken link is reconnected too.
            activeFocusOnTab: true
            function activate() {
                if (!face.idle.setUp) {
                    face.mainScreen.openSettings()
                    return
                }
                if (face.idle.canReconnect)
                    face.mainScreen.reconnect()
                face.mainScreen.openConnectionDetails()
            }
            Keys.onReturnPressed: activate()
            Keys.onEnterPressed: activate()
            Keys.onSpacePressed: activate()
            TapHandler { onTapped: statusArea.activate() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            Accessible.role: Accessible.Button
            Accessible.name: face.idle.statusText
            Accessible.description: !face.idle.setUp ? "Open settings"
                : (face.idle.canReconnect ? "Reconnect and show the connection details" : "Show the connection details")
            Accessible.focusable: true
            Accessible.onPressAction: activate()

            FocusFrame { target: statusArea }

            RowLayout {
                id: statusRow
                anchors.centerIn: parent
                width: Math.min(implicitWidth, statusArea.width - 16)
                spacing: 8
                Rectangle {
                    Layout.preferredWidth: 8
                    Layout.preferredHeight: 8
                    radius: 4
                    color: face.idle.dotColor
                }
                ElidedText {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: face.idle.statusText
                    color: face.colours.textPrimary
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Accessible.ignored: true
                }
                Icon {
                    visible: face.idle.canReconnect
                    name: "refresh"
                    size: 16
                    color: face.colours.textTertiary
                }
            }
        }
    }

    // The calls cannot be written to the history's file: said, with where
    // and why, until a save works again. Tab reaches it, and a screen
    // reader is told as it appears.
    Rectangle {
        id: historyNotice
        objectName: "historyNotice"
        anchors { left: parent.left; right: parent.right; top: header.bottom }
        visible: face.idle.historyNotice !== ""
        height: visible ? noticeRow.implicitHeight + 20 : 0
        color: face.colours.errorTint
        activeFocusOnTab: true
        // Gone while the keyboard was on it: the keyboard goes on to the
        // rest of the face.
        onVisibleChanged: if (!visible && activeFocus && face.visible) face.takeFocus()
        Accessible.role: Accessible.AlertMessage
        Accessible.name: face.idle.historyNotice
        Accessible.focusable: true

        FocusFrame { target: historyNotice; inset: true }

        RowLayout {
            id: noticeRow
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            spacing: 8
            Icon {
                Layout.alignment: Qt.AlignTop
                name: "error_outline"
                size: 18
                color: face.colours.red
            }
            // A long path wraps where it must; the whole of a very long
            // one is in the tooltip and the screen reader's text.
            ElidedText {
                objectName: "historyNoticeText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                maximumLineCount: 12
                text: face.idle.historyNotice
                color: face.colours.textPrimary
                font.pixelSize: 12
                Accessible.ignored: true
            }
        }
    }

    // First run: what is missing, and the way to the settings.
    ColumnLayout {
        objectName: "setupNotice"
        visible: !face.idle.setUp
        anchors { left: parent.left; right: parent.right; top: historyNotice.bottom; margins: 16 }
        spacing: 12
        Text {
            objectName: "setupText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: face.idle.setupNotice
            color: face.colours.textPrimary
            font.pixelSize: 14
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        AppButton {
            id: setupButton
            objectName: "openSettingsButton"
            text: "Open Settings"
            filled: true
            Layout.alignment: Qt.AlignLeft
            onClicked: face.mainScreen.openSettings()
        }
    }

    Column {
        objectName: "emptyState"
        anchors.centerIn: parent
        visible: historyList.count === 0 && face.idle.setUp
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: "Waiting for calls... Call history will appear here"
        Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "phone"; size: 56; color: face.colours.textTertiary }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Waiting for calls..."
            color: face.colours.textSecondary
            font.pixelSize: 13
            Accessible.ignored: true
        }
        Text {
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Call history will appear here"
            color: face.colours.textTertiary
            font.pixelSize: 12
            Accessible.ignored: true
        }
    }

    ListView {
        id: historyList
        objectName: "historyList"
        anchors { left: parent.left; right: parent.right; top: historyNotice.bottom; bottom: parent.bottom }
        clip: true
        model: face.mainScreen.history
        visible: count > 0
        ScrollBar.vertical: ScrollBar {
            policy: historyList.contentHeight > historyList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            Accessible.name: "Recent calls"
        }
        Accessible.role: Accessible.List
        Accessible.name: "Recent calls"
        // Tab reaches the list, and the row the keyboard is on takes the
        // focus; Up and Down move between rows, Enter opens one.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        // The keyboard comes in at the topmost row shown whole: the newest
        // caller, or where the list was scrolled to.
        onActiveFocusChanged: {
            if (!activeFocus)
                return
            const first = Math.max(0, indexAt(width / 2, contentY))
            // Cut by the top edge: the next row is the first shown whole.
            const cut = indexAt(width / 2, contentY - 1) === first
            currentIndex = cut && first + 1 < count ? first + 1 : first
        }

        delegate: ItemDelegate {
            id: row
            objectName: "historyRow" + index
            required property int index
            required property string key
            required property string letter
            required property string name
            required property string phone
            required property string timeAgo
            width: ListView.view.width
            height: 64
            focus: ListView.isCurrentItem
            focusPolicy: Qt.NoFocus // the list takes Tab; the rows the arrows
            onClicked: face.mainScreen.openHistoryEntry(key)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            background: Rectangle {
                color: row.pressed || row.hovered ? face.colours.control : "transparent"
            }
            FocusFrame { target: row; inset: true }
            Accessible.role: Accessible.ListItem
            Accessible.name: name + ", " + phone + ", " + timeAgo
            Accessible.description: "Open the caller's details"
            Accessible.focusable: true

            contentItem: RowLayout {
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    radius: 22
                    color: row.letter !== "" ? face.colours.avatarFill : face.colours.surface
                    border.width: row.letter !== "" ? 0 : 1
                    border.color: face.colours.border
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        visible: row.letter !== ""
                        text: row.letter
                        color: face.colours.onAvatar
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        Accessible.ignored: true
                    }
                    Icon {
                        anchors.centerIn: parent
                        visible: row.letter === ""
                        name: "person_outline"
                        size: 22
                        color: face.colours.textTertiary
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    ElidedText {
                        objectName: "historyName"
                        Layout.fillWidth: true
                        text: row.name
                        color: face.colours.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        Accessible.ignored: true
                    }
                    ElidedText {
                        Layout.fillWidth: true
                        text: row.phone
                        color: face.colours.textTertiary
                        font.pixelSize: 13
                        Accessible.ignored: true
                    }
                }
                ColumnLayout {
                    spacing: 2
                    Text {
                        objectName: "historyAge"
                        textFormat: Text.PlainText
                        Layout.alignment: Qt.AlignRight
                        text: row.timeAgo
                        color: face.colours.textTertiary
                        font.pixelSize: 12
                        Accessible.ignored: true
                    }
                    Icon {
                        Layout.alignment: Qt.AlignRight
                        name: "chevron_right"
                        size: 18
                        color: face.colours.textTertiary
                    }
                }
            }
        }
    }
}
