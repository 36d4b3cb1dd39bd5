import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tolvane.Screens

// The program's one window. It is created hidden; the shell places it at the
// right edge of the screen and slides it in and out.
ApplicationWindow {
    id: root
    required property MainScreenModel mainScreen
    required property SettingsScreenModel settings
    readonly property ThemePalette colours: Theme.screen
    // The standard parts (menus, selection, scroll bars) follow the system.
    readonly property ThemePalette system: Theme.page

    visible: false
    width: 380
    height: 640
    minimumWidth: 360
    minimumHeight: 520
    title: "Tolvane Pindrel"

    palette.window: system.background
    palette.base: system.surface
    palette.alternateBase: system.control
    palette.text: system.textPrimary
    palette.windowText: system.textPrimary
    palette.button: system.control
    palette.buttonText: system.textPrimary
    palette.placeholderText: system.textTertiary
    palette.mid: system.border
    palette.highlight: system.accent
    palette.highlightedText: system.onAccent
    palette.toolTipBase: system.surface
    palette.toolTipText: system.textPrimary

    // Relative dates are kept current while the window is on screen.
    Binding {
        target: root.mainScreen
        property: "onScreen"
        value: root.visible && root.visibility !== Window.Minimized
    }

    FontLoader { source: "qrc:/fonts/MaterialIcons-Regular.ttf" }

    // The main screen's page, in the palette of the configured theme.
    background: Rectangle {
        objectName: "page"
        color: root.colours.background
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    IdleView {
        id: idleFace
        objectName: "idleView"
        anchors.fill: parent
        visible: !root.settings.open && !root.mainScreen.showPopup
        mainScreen: root.mainScreen
        onVisibleChanged: if (visible) refocusSoon.restart()
    }

    // The keyboard is never left on a control that is not shown. When a face
    // replaces another (Escape, Dismiss, a closed page, an opened row, a
    // ring) or the control it was on goes away, the face now shown takes it
    // at its entry (the rows, the caller's name, "Open Settings"); so does a
    // window that has the keyboard with no control holding it. A window
    // without the keyboard is left alone: where the keyboard lands when the
    // user comes is checked then. Run once the faces' visibility has settled.
    Timer { id: refocusSoon; interval: 0; onTriggered: root.refocusFrom(root.activeFocusItem, false) }
    // Where the program itself last put the keyboard. While it is still
    // there, it follows the face's entry when that moves: at the first start
    // the settings turn out missing only once the key has been read, and
    // "Open Settings" becomes the entry.
    property Item placedFocus: null
    Timer { id: followEntry; interval: 0; onTriggered: root.refocusFrom(root.activeFocusItem, true) }
    // Left to the interpreter (no types): the focus may be on no item.
    function refocusFrom(focused, follow) {
        if (!focused || root.settings.open)
            return
        // The window's own items hold the keyboard when no control does.
        const control = focused !== root.contentItem && focused.parent !== null
        if (control && focused.visible && !(follow && focused === root.placedFocus))
            return
        if (root.mainScreen.showPopup)
            popupFace.takeFocus()
        else
            idleFace.takeFocus()
        root.placedFocus = root.activeFocusItem
    }
    onActiveFocusItemChanged: refocusSoon.restart()
    Connections {
        target: root.activeFocusItem
        function onVisibleChanged() { refocusSoon.restart() }
    }
    Connections {
        target: root.mainScreen
        function onIdleChanged() { followEntry.restart() }
    }

    CallerPopup {
        id: popupFace
        objectName: "callerPopup"
        onVisibleChanged: if (visible) refocusSoon.restart()
        anchors.fill: parent
        visible: !root.settings.open && root.mainScreen.showPopup
        mainScreen: root.mainScreen
        onAddNameRequested: (phone) => addName.openFor(phone)
    }

    // A ringing call is told to a screen reader as a notification, which it
    // speaks whatever the user is doing and wherever the keyboard is (a
    // screen reader speaks the showing of a notification, not of an alert):
    // shown anew for each ring, once the caller's name is known. It lies
    // over the header, where the popup's title is, and draws nothing.
    Item {
        id: ringNotice
        objectName: "ringNotice"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 44
        visible: false
        Accessible.role: Accessible.Notification
        Connections {
            target: root.mainScreen
            function onRingNoticeChanged() {
                // Hidden first, so that the same words for a second ring
                // are shown (and spoken) again.
                ringNotice.visible = false
                ringNotice.Accessible.name = root.mainScreen.ringNotice
                ringNotice.visible = root.mainScreen.ringNotice !== ""
            }
        }
    }

    // The settings page may never be opened in a day: it is made when it is
    // first wanted, then kept.
    Loader {
        id: settingsPage
        anchors.fill: parent
        visible: root.settings.open
        active: false
        function openPage() {
            if (!active)
                setSource("qrc:/Tolvane/Screens/SettingsScreen.qml",
                          { objectName: "settingsScreen", settings: root.settings })
            active = true
        }
    }
    Connections {
        target: root.settings
        function onOpenChanged() {
            if (root.settings.open)
                settingsPage.openPage()
            else
                refocusSoon.restart()
        }
    }
    Connections {
        target: settingsPage.item
        ignoreUnknownSignals: true
        function onDragStarted() { root.mainScreen.startDrag() }
    }

    // Asks the add-name dialog to open for a number.
    signal addNameWanted(string phone)

    // The add-name dialog, made when it is first wanted, then kept.
    Loader {
        id: addName
        anchors.fill: parent
        active: false
        property bool dialogOpen: false
        function openFor(phone: string) {
            if (!active)
                setSource("qrc:/Tolvane/Screens/AddNameHost.qml", { screen: root })
            active = true
            root.addNameWanted(phone)
        }
    }
    Connections {
        target: addName.item
        ignoreUnknownSignals: true
        function onDialogShown(shown: bool) { addName.dialogOpen = shown }
    }

    // Asks the connection details to open.
    signal connectionDetailsWanted()

    // The connection details, made when first wanted, then kept.
    Loader {
        id: details
        anchors.fill: parent
        active: false
        property bool dialogOpen: false
        function openDetails() {
            if (!active)
                setSource("qrc:/Tolvane/Screens/ConnectionDetails.qml", { screen: root })
            active = true
            root.connectionDetailsWanted()
        }
    }
    Connections {
        target: details.item
        ignoreUnknownSignals: true
        function onDialogShown(shown: bool) { details.dialogOpen = shown }
    }
    Connections {
        target: root.mainScreen
        function onConnectionDetailsWanted() { details.openDetails() }
    }

    // A thin edge keeps the window apart from a desktop of its own colour.
    Rectangle {
        objectName: "windowEdge"
        parent: root.contentItem
        anchors.fill: parent
        z: 1000
        color: "transparent"
        border.width: 1
        border.color: root.colours.border
    }

    // The window's one shared tooltip shows outside text (a caller's whole
    // name, cut on screen): as plain text, never as markup.
    Item {
        Component.onCompleted: ToolTip.toolTip.contentItem.textFormat = Text.PlainText
    }

    // The program ends from its window too: on a desktop without a tray
    // the window is the only place left to quit from.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: root.mainScreen.quit()
    }

    // Escape puts the caller away, then the window (the settings page and
    // the dialog handle their own Escape).
    Shortcut {
        sequence: "Escape"
        enabled: !root.settings.open && !addName.dialogOpen && !details.dialogOpen
        onActivated: {
            if (root.mainScreen.showPopup)
                root.mainScreen.dismiss()
            else
                root.mainScreen.slideOut()
        }
    }
}
