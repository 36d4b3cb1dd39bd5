import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The program's one window. It is created hidden; the shell places it at the
// right edge of the screen and slides it in and out.
ApplicationWindow {
    id: root
    visible: false
    width: 380
    height: 640
    minimumWidth: 360
    minimumHeight: 520
    title: "Tolvane Pindrel"

    readonly property var theme: mainScreen.theme
    // The standard components follow the system's light or dark setting.
    readonly property bool baseDark: mainScreen.systemDark

    palette.window: baseDark ? "#0F0F12" : "#FAFAFC"
    palette.base: baseDark ? "#1A1A1F" : "#FFFFFF"
    palette.alternateBase: baseDark ? "#24242A" : "#F3F4F6"
    palette.text: baseDark ? "#F9FAFB" : "#111827"
    palette.windowText: baseDark ? "#F9FAFB" : "#111827"
    palette.button: baseDark ? "#24242A" : "#F3F4F6"
    palette.buttonText: baseDark ? "#F9FAFB" : "#111827"
    palette.placeholderText: baseDark ? "#6B7280" : "#9CA3AF"
    palette.mid: baseDark ? "#2D2D35" : "#E5E7EB"

    FontLoader { source: "qrc:/fonts/MaterialIcons-Regular.ttf" }

    // The main screen's page, in the palette of the configured theme.
    background: Rectangle {
        objectName: "page"
        color: root.theme.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    IdleView {
        objectName: "idleView"
        anchors.fill: parent
        visible: !settings.open && !mainScreen.showPopup
        theme: root.theme
    }

    CallerPopup {
        objectName: "callerPopup"
        anchors.fill: parent
        visible: !settings.open && mainScreen.showPopup
        theme: root.theme
        onAddNameRequested: (phone) => addName.openFor(phone)
    }

    SettingsScreen {
        objectName: "settingsScreen"
        anchors.fill: parent
        visible: settings.open
    }

    AddNameDialog { id: addName }

    // Escape puts the caller away, then the window (the settings page and
    // the dialog handle their own Escape).
    Shortcut {
        sequence: "Escape"
        enabled: !settings.open && !addName.visible
        onActivated: {
            if (mainScreen.showPopup)
                mainScreen.dismiss()
            else
                mainScreen.slideOut()
        }
    }
}
