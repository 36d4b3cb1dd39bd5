import QtQml
import QtQuick
import QtQuick.Layouts
import Tolvane.Screens

// An earlier call: the sentiment's dot, the summary (up to 12 lines), and type,
// date and staff.
Rectangle {
    id: card
    required property pastCallView call
    implicitHeight: callLayout.implicitHeight + 20
    radius: 8
    color: Theme.screen.surface
    border.width: 1
    border.color: Theme.screen.border
    Accessible.role: Accessible.StaticText
    Accessible.name: (call.summary !== "" ? call.summary + ", " : "") + call.meta + ", " + call.sentiment
    RowLayout {
        id: callLayout
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
            width: 8; height: 8; radius: 4
            color: card.call.sentimentColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            ElidedText {
                objectName: "callSummary"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.call.summary
                wrapMode: Text.Wrap
                // A whole page of notes ends in "…"; the screen reader has it all.
                maximumLineCount: 12
                color: Theme.screen.textPrimary
                font.pixelSize: 13
                Accessible.ignored: true
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.call.meta
                wrapMode: Text.Wrap
                color: Theme.screen.textTertiary
                font.pixelSize: 12
                Accessible.ignored: true
            }
        }
    }
}
