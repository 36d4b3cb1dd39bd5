import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One recent order: number, status badge, up to two lines, date and total.
// With a URL the whole card opens it.
AbstractButton {
    id: card
    property var order
    property var theme
    readonly property bool hasUrl: order.url !== ""
    enabled: hasUrl // nothing inside takes taps of its own
    hoverEnabled: hasUrl
    padding: 12
    implicitHeight: layout.implicitHeight + topPadding + bottomPadding
    onClicked: mainScreen.openUrl(order.url)
    Accessible.role: hasUrl ? Accessible.Link : Accessible.StaticText
    Accessible.name: "Order " + order.number + ", " + order.status + ", " + order.total

    background: Rectangle {
        radius: 10
        color: card.pressed ? Qt.darker(card.theme.surface, card.theme.isDark ? 0.8 : 1.05) : card.theme.surface
        border.width: 1
        border.color: card.theme.border
    }

    contentItem: ColumnLayout {
        id: layout
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                text: card.order.number
                font.family: card.theme.monoFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                color: card.theme.textSecondary
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "statusBadge"
                // No badge for an order without a status.
                visible: card.order.status !== ""
                radius: 6
                color: card.order.badgeFill
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: badgeText.implicitHeight + 4
                Text {
                    textFormat: Text.PlainText
                    id: badgeText
                    anchors.centerIn: parent
                    text: card.order.status
                    color: card.order.badgeText
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
            }
        }
        Repeater {
            model: card.order.items
            delegate: RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 6
                Text { textFormat: Text.PlainText; text: modelData.qty; color: card.theme.textSecondary; font.pixelSize: 13 }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: modelData.name
                    elide: Text.ElideRight
                    color: card.theme.textPrimary
                    font.pixelSize: 13
                }
                Text { textFormat: Text.PlainText; text: modelData.price; color: card.theme.textSecondary; font.pixelSize: 13 }
            }
        }
        Text {
            textFormat: Text.PlainText
            visible: card.order.more !== ""
            text: card.order.more
            color: card.theme.textTertiary
            font.pixelSize: 12
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                visible: card.order.date !== ""
                text: card.order.date
                color: card.theme.textTertiary
                font.pixelSize: 12
            }
            Item { Layout.fillWidth: true; visible: card.order.date !== "" }
            Text {
                textFormat: Text.PlainText
                text: card.order.total
                color: card.theme.textPrimary
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Icon {
                visible: card.hasUrl
                name: "open_in_new"
                size: 14
                color: card.theme.textTertiary
            }
            Item { Layout.fillWidth: true; visible: card.order.date === "" }
        }
    }
}
