import QtQuick
import QtQuick.Controls

// A flat button showing one icon, its text as tooltip and accessible name.
ToolButton {
    id: control
    property string iconName
    property color iconColor
    property real iconSize: 18
    implicitWidth: 32
    implicitHeight: 32
    flat: true
    hoverEnabled: true
    contentItem: Icon { name: control.iconName; size: control.iconSize; color: control.iconColor }
    ToolTip.visible: hovered && text.length > 0
    ToolTip.text: text
    ToolTip.delay: 500
    display: AbstractButton.IconOnly
    Accessible.role: Accessible.Button
    Accessible.name: text
    // Enter presses it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    FocusFrame { target: control; theme: mainScreen.theme }
}
