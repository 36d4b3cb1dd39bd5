pragma ComponentBehavior: Bound
import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.Screens

// The event link's health: server, extension, since when connected, the
// last ping, the attempts, the last outage and how fast the last calls were
// on screen. Made when first wanted (the status line, the tray), then kept.
Item {
    id: host
    required property Main screen
    readonly property MainScreenModel mainScreen: screen.mainScreen
    // The dialog's state for the window's Escape key.
    signal dialogShown(bool shown)

    Connections {
        target: host.screen
        function onConnectionDetailsWanted() { dialog.openDetails() }
    }

    Dialog {
        id: dialog
        objectName: "connectionDetailsDialog"
        readonly property ConnectionDetailsModel rows: host.mainScreen.connectionDetails
        readonly property ThemePalette colours: Theme.screen
        title: "Connection details"
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        anchors.centerIn: Overlay.overlay
        width: Math.min(parent ? parent.width - 32 : 340, 348)
        // As tall as the rows, up to the window's height; then they scroll.
        contentHeight: grid.implicitHeight
        height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
        padding: 16
        onVisibleChanged: host.dialogShown(visible)

        function refresh() { host.mainScreen.refreshConnectionDetails() }
        function openDetails() {
            refresh()
            if (!visible)
                open()
            // With its ring: the dialog is reached by the keyboard as often
            // as by the pointer, and the ring says where Enter will go.
            copyButton.forceActiveFocus(Qt.TabFocusReason)
        }

        // Times and counts move on while it is open.
        Timer { interval: 1000; repeat: true; running: dialog.visible; onTriggered: dialog.refresh() }
        Connections {
            target: host.mainScreen
            enabled: dialog.visible
            function onChanged() { dialog.refresh() }
        }

        background: Rectangle {
            radius: 12
            color: dialog.colours.surface
            border.width: 1
            border.color: dialog.colours.border
        }
        header: Text {
            textFormat: Text.PlainText
            text: dialog.title
            padding: 16
            bottomPadding: 0
            color: dialog.colours.textPrimary
            font.pixelSize: 16
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Flickable {
            id: flick
            anchors.fill: parent
            clip: true
            contentHeight: grid.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: flick.contentHeight > flick.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                Accessible.name: "Connection details"
            }
            Column {
                id: grid
                objectName: "detailRows"
                width: flick.width
                spacing: 6
                Repeater {
                    model: dialog.rows
                    delegate: RowLayout {
                        id: row
                        required property string label
                        required property string value
                        width: grid.width
                        spacing: 12
                        Accessible.role: Accessible.StaticText
                        Accessible.name: label + ": " + value
                        Text {
                            objectName: "detailLabel"
                            textFormat: Text.PlainText
                            Layout.preferredWidth: 118
                            Layout.alignment: Qt.AlignTop
                            text: row.label
                            wrapMode: Text.Wrap
                            color: dialog.colours.textSecondary
                            font.pixelSize: 12
                            Accessible.ignored: true
                        }
                        ElidedText {
                            objectName: "detailValue"
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            text: row.value
                            wrapMode: Text.Wrap
                            maximumLineCount: 6
                            color: dialog.colours.textPrimary
                            font.pixelSize: 13
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }

        footer: RowLayout {
            spacing: 8
            AppButton {
                objectName: "detailsReconnectButton"
                Layout.leftMargin: 16
                Layout.bottomMargin: 16
                text: "Reconnect"
                flat: true
                visible: host.mainScreen.idle.setUp
                onClicked: host.mainScreen.reconnect()
            }
            Item { Layout.fillWidth: true }
            AppButton {
                id: copyButton
                objectName: "copyDetailsButton"
                Layout.bottomMargin: 16
                text: "Copy details"
                onClicked: host.mainScreen.copyConnectionDetails()
            }
            AppButton {
                objectName: "closeDetailsButton"
                Layout.bottomMargin: 16
                Layout.rightMargin: 16
                text: "Close"
                filled: true
                onClicked: dialog.close()
            }
        }
    }
}
