pragma ComponentBehavior: Bound

import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.Screens

// The configuration page, in place of the main screen. Edits stay here until
// "Save"; "Cancel" and the cross leave them behind.
Item {
    id: page
    required property SettingsScreenModel settings
    readonly property ThemePalette colours: Theme.page
    signal dragStarted()

    // Every visit starts from the stored values.
    function load() {
        const v = settings.initial
        serverUrl.text = v.apiBaseUrl
        apiKey.text = v.apiKey
        wsUrl.text = v.wsUrl
        extension.text = v.extension
        configCode.text = ""
        themeBox.currentIndex = v.themeIndex
        autoPopup.checked = v.autoPopup
        durationBox.currentIndex = v.durationIndex
        alertBox.currentIndex = v.alertModeIndex
        codeError.text = ""
        codeApplied.visible = false
        const flick = scroller.contentItem as Flickable
        flick.contentY = 0
        // Ready for the code to be pasted.
        configCode.forceActiveFocus()
    }
    onVisibleChanged: if (visible) load()
    // Made when first opened (the window loads the page then).
    Component.onCompleted: if (visible) load()

    // The fields as they stand.
    property settingsForm edits
    function form() {
        edits.apiBaseUrl = serverUrl.text
        edits.apiKey = apiKey.text
        edits.wsUrl = wsUrl.text
        edits.extension = extension.text
        edits.themeIndex = themeBox.currentIndex
        edits.autoPopup = autoPopup.checked
        edits.durationIndex = durationBox.currentIndex
        edits.alertModeIndex = alertBox.currentIndex
        return edits
    }

    function applyCode() {
        const r = settings.applyCode(configCode.text, form())
        serverUrl.text = r.form.apiBaseUrl
        apiKey.text = r.form.apiKey
        wsUrl.text = r.form.wsUrl
        extension.text = r.form.extension
        codeError.text = r.error
        codeApplied.visible = r.applied
    }

    function save() {
        settings.save(form())
    }

    // Ctrl+S saves, Escape leaves, as in any settings dialog.
    Shortcut { sequence: "Ctrl+S"; enabled: page.visible; onActivated: page.save() }
    Shortcut { sequence: "Escape"; enabled: page.visible; onActivated: page.settings.close() }

    Rectangle { anchors.fill: parent; color: page.colours.background }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        color: page.colours.textSecondary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Layout.topMargin: 8
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    component FieldLabel: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: page.colours.textTertiary
        font.pixelSize: 12
        Accessible.ignored: true // the field it labels carries the words
    }
    component Field: AppTextField {
        colours: page.colours
        Layout.fillWidth: true
    }
    component Choice: AppComboBox {
        colours: page.colours
        Layout.fillWidth: true
    }

    HeaderBar {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        colours: page.colours
        showMinimize: false
        closeText: "Close"
        onDragStarted: page.dragStarted()
        onCloseClicked: page.settings.close()
        content: HeaderTitle { colours: page.colours; text: "Settings"; iconName: "settings" }
    }

    FocusFollower { flickable: scroller.contentItem as Flickable }
    ScrollView {
        id: scroller
        objectName: "settingsScroll"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: saveErrorBar.top }
        contentWidth: availableWidth
        // Only a frame for what it holds, its scroll bar named after it: a
        // screen reader would read out every line in a named panel each time
        // the keyboard comes into it.
        Accessible.ignored: true
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        ScrollBar.vertical.Accessible.name: "Settings"
        // The fields wrap to the width: nothing to scroll across.
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            width: scroller.availableWidth - 32
            x: 16
            spacing: 6

            SectionTitle { text: "Quick Setup"; Layout.topMargin: 16 }
            FieldLabel { text: "Paste the config code from your Tolvane dashboard to auto-fill all settings." }
            RowLayout {
                Layout.fillWidth: true
                Field {
                    id: configCode
                    objectName: "configCodeField"
                    placeholderText: "Paste config code here"
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    font.family: page.colours.monoFamily
                    // The code holds the key: the field's name and masked
                    // text reach a screen reader through our own adapter.
                    property string secretLabel: "Config code"
                    onAccepted: page.applyCode()
                }
                AppButton {
                    objectName: "applyButton"
                    colours: page.colours
                    text: "Apply"
                    filled: true
                    onClicked: page.applyCode()
                }
            }
            Text {
                id: codeError
                objectName: "configCodeError"
                textFormat: Text.PlainText
                visible: text !== ""
                color: page.colours.red
                font.pixelSize: 12
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Text {
                id: codeApplied
                objectName: "configApplied"
                textFormat: Text.PlainText
                visible: false
                text: "Config applied successfully!"
                color: page.colours.green
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            SectionTitle { text: "Tolvane Server" }
            FieldLabel { text: "Server URL" }
            Field { id: serverUrl; objectName: "serverUrlField"; placeholderText: "https://tolvane.example.com"; Accessible.name: "Server URL" }
            FieldLabel { text: "API Key" }
            Field {
                id: apiKey
                objectName: "apiKeyField"
                placeholderText: "Your API key"
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                property string secretLabel: "API Key"
            }
            Text {
                objectName: "keyNote"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: page.settings.keyNote !== ""
                text: page.settings.keyNote
                wrapMode: Text.Wrap
                color: page.colours.amber
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            SectionTitle { text: "Call Connection" }
            FieldLabel { text: "WebSocket URL" }
            Field { id: wsUrl; objectName: "wsUrlField"; placeholderText: "Auto-filled from server URL"; Accessible.name: "WebSocket URL" }
            FieldLabel { text: "Your Extension" }
            Field { id: extension; objectName: "extensionField"; placeholderText: "101"; Accessible.name: "Your Extension" }

            SectionTitle { text: "Appearance" }
            FieldLabel { text: "Theme" }
            Choice { id: themeBox; objectName: "themeBox"; model: page.settings.themeEntries; Accessible.name: "Theme" }

            SectionTitle { text: "Behavior" }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "Auto-popup on incoming call"
                    wrapMode: Text.Wrap
                    color: page.colours.textPrimary
                    font.pixelSize: 14
                    Accessible.ignored: true
                    TapHandler { onTapped: autoPopup.toggle() }
                }
                AppSwitch {
                    id: autoPopup
                    objectName: "autoPopupSwitch"
                    colours: page.colours
                    Accessible.name: "Auto-popup on incoming call"
                }
            }
            FieldLabel { text: "Auto-dismiss after" }
            Choice { id: durationBox; objectName: "durationBox"; model: page.settings.durationEntries; Accessible.name: "Auto-dismiss after" }
            FieldLabel { text: "Call Alert Mode" }
            Choice { id: alertBox; objectName: "alertModeBox"; model: page.settings.alertModeEntries; Accessible.name: "Call Alert Mode" }
            // The global key is the desktop's to give: shown, not edited.
            FieldLabel { text: "Show or hide the window" }
            Text {
                objectName: "hotkey"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: page.settings.hotkey
                color: page.colours.textPrimary
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: "Show or hide the window: " + text
            }
            Text {
                objectName: "hotkeyNote"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: page.settings.hotkeyNote !== ""
                text: page.settings.hotkeyNote
                wrapMode: Text.Wrap
                color: page.colours.amber
                font.pixelSize: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { implicitHeight: 16 }
        }
    }

    // Why "Save" did not store the settings; the page stays with the edits.
    Rectangle {
        id: saveErrorBar
        objectName: "saveErrorBar"
        anchors { left: parent.left; right: parent.right; bottom: footer.top }
        height: visible ? saveErrorText.implicitHeight + 16 : 0
        visible: page.settings.saveError !== ""
        color: page.colours.errorTint
        Text {
            id: saveErrorText
            objectName: "saveError"
            textFormat: Text.PlainText
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            text: page.settings.saveError
            wrapMode: Text.Wrap
            color: page.colours.textPrimary
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
    Connections {
        target: page.settings
        function onChanged() {
            // A failed save must not stand under "applied successfully".
            if (page.settings.saveError !== "")
                codeApplied.visible = false
        }
    }

    Rectangle {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 60
        color: page.colours.surface
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: page.colours.border }
        RowLayout {
            anchors { fill: parent; margins: 12 }
            spacing: 12
            AppButton {
                objectName: "cancelSettings"
                colours: page.colours
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Cancel"
                onClicked: page.settings.close()
            }
            AppButton {
                objectName: "saveSettings"
                colours: page.colours
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Save"
                filled: true
                onClicked: page.save()
            }
        }
    }
}
