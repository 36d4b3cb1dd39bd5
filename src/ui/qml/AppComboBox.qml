pragma ComponentBehavior: Bound

import QtQml
import QtQuick
import QtQuick.Controls
import Tolvane.Screens

// The screens' dropdown: a rounded box like the text fields, its list in the
// same palette with the accent marking the entry under the pointer or keys.
ComboBox {
    id: control
    property ThemePalette colours: Theme.screen
    font.pixelSize: 14
    implicitHeight: 38
    contentItem: Text {
        leftPadding: 12
        rightPadding: control.indicator.width + 8
        textFormat: Text.PlainText
        text: control.displayText
        font: control.font
        color: control.colours.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Icon {
        x: control.width - width - 8
        y: (control.height - height) / 2
        name: control.popup.visible ? "expand_less" : "expand_more"
        size: 20
        color: control.colours.textTertiary
    }
    background: Rectangle {
        radius: 8
        color: control.colours.surface
        border.width: 1
        border.color: control.popup.visible ? control.colours.accent : control.colours.border
    }
    // The keyboard's place shows as on every other control: the ring in the
    // text colour (a thin accent outline is too faint to find).
    FocusFrame { target: control; colours: control.colours; shown: control.activeFocus }
    delegate: ItemDelegate {
        id: entry
        required property int index
        required property string modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            textFormat: Text.PlainText
            text: entry.modelData
            font: control.font
            color: control.colours.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 6
            color: entry.highlighted ? control.colours.accentTint : "transparent"
            border.width: control.currentIndex === entry.index ? 1 : 0
            border.color: control.colours.accent
        }
        Accessible.name: modelData
    }
    popup: Popup {
        y: control.height + 4
        width: control.width
        padding: 4
        implicitHeight: contentItem.implicitHeight + 8
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            radius: 8
            color: control.colours.surface
            border.width: 1
            border.color: control.colours.border
        }
    }
}
