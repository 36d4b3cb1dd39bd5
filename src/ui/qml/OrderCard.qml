pragma ComponentBehavior: Bound

import QtQml
import QtQuick
import QtQuick.Layouts
import Tolvane.Screens

// One recent order: number, status badge, up to two lines, date and total.
// With a URL the whole card is a link to it.
FocusScope {
    id: card
    required property orderCardView order
    // How many item lines the card has room for.
    required property int lines
    property orderLineView noLine
    readonly property bool hasUrl: order.url !== ""
    readonly property ThemePalette colours: Theme.screen
    signal openRequested(string url)
    implicitHeight: layout.implicitHeight + 24
    activeFocusOnTab: hasUrl

    function open() {
        if (hasUrl)
            openRequested(order.url)
    }

    Accessible.role: hasUrl ? Accessible.Link : Accessible.StaticText
    Accessible.name: "Order " + order.number + (order.status !== "" ? ", " + order.status : "") + ", " + order.total
                     + (order.date !== "" ? ", " + order.date : "")
    Accessible.description: order.lines
    Accessible.focusable: hasUrl
    Accessible.onPressAction: open()
    Keys.onReturnPressed: open()
    Keys.onEnterPressed: open()
    Keys.onSpacePressed: open()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: tap.pressed ? card.colours.control : card.colours.surface
        border.width: 1
        border.color: hover.hovered && card.hasUrl ? card.colours.accent : card.colours.border
    }
    TapHandler { id: tap; enabled: card.hasUrl; onTapped: card.open() }
    HoverHandler { id: hover; enabled: card.hasUrl; cursorShape: Qt.PointingHandCursor }
    FocusFrame { target: card }

    ColumnLayout {
        id: layout
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ElidedText {
                Layout.fillWidth: true
                text: card.order.number
                font.family: card.colours.monoFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: card.colours.textSecondary
            }
            Rectangle {
                objectName: "statusBadge"
                // No badge for an order without a status.
                visible: card.order.status !== ""
                radius: 6
                color: card.order.badgeFill
                // Shortened only when the number would have no room.
                Layout.maximumWidth: Math.max(0, layout.width - 104)
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: badgeText.implicitHeight + 4
                ElidedText {
                    id: badgeText
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 12)
                    text: card.order.status
                    color: card.order.badgeText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
            }
        }
        // As many lines as a card shows, made once and filled per order.
        Repeater {
            model: card.lines
            delegate: RowLayout {
                id: line
                required property int index
                readonly property bool filled: index < card.order.items.length
                readonly property orderLineView item: filled ? card.order.items[index] : card.noLine
                visible: filled
                Layout.fillWidth: true
                spacing: 6
                Text { textFormat: Text.PlainText; text: line.item.qty; color: card.colours.textSecondary; font.pixelSize: 13 }
                ElidedText {
                    Layout.fillWidth: true
                    text: line.item.name
                    color: card.colours.textPrimary
                    font.pixelSize: 13
                }
                Text { textFormat: Text.PlainText; text: line.item.price; color: card.colours.textSecondary; font.pixelSize: 13 }
            }
        }
        Text {
            textFormat: Text.PlainText
            visible: card.order.more !== ""
            text: card.order.more
            color: card.colours.textTertiary
            font.pixelSize: 12
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            ElidedText {
                Layout.fillWidth: true
                text: card.order.date
                color: card.colours.textTertiary
                font.pixelSize: 12
            }
            Text {
                textFormat: Text.PlainText
                text: card.order.total
                color: card.colours.textPrimary
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Icon {
                visible: card.hasUrl
                name: "open_in_new"
                size: 14
                color: card.colours.textTertiary
            }
        }
    }
}
