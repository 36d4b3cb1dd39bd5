import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The configuration page, in place of the main screen. Edits stay here until
// "Save"; "Cancel" and the cross leave them behind.
Item {
    id: page
    readonly property var theme: settings.theme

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
        // Ready for the code to be pasted.
        configCode.forceActiveFocus()
    }
    onVisibleChanged: if (visible) load()

    function applyCode() {
        const r = settings.applyCode(configCode.text, serverUrl.text, apiKey.text, wsUrl.text, extension.text)
        serverUrl.text = r.apiBaseUrl
        apiKey.text = r.apiKey
        wsUrl.text = r.wsUrl
        extension.text = r.extension
        codeError.text = r.error
        codeApplied.visible = r.applied
    }

    function save() {
        settings.save(serverUrl.text, apiKey.text, wsUrl.text, extension.text, themeBox.currentIndex,
                      autoPopup.checked, durationBox.currentIndex, alertBox.currentIndex)
    }

    // Ctrl+S saves, Escape leaves, as in any settings dialog.
    Shortcut { sequences: [StandardKey.Save]; enabled: page.visible; onActivated: page.save() }
    Shortcut { sequence: "Escape"; enabled: page.visible; onActivated: settings.close() }

    Rectangle { anchors.fill: parent; color: page.theme.background }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        color: page.theme.textSecondary
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Layout.topMargin: 8
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: page.theme.textTertiary
        font.pixelSize: 12
    }
    // A control that takes the keyboard focus is scrolled into view.
    function reveal(item) {
        const flick = scroller.contentItem
        const y = item.mapToItem(flick.contentItem, 0, 0).y
        if (y < flick.contentY)
            flick.contentY = Math.max(0, y - 8)
        else if (y + item.height > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, y + item.height - flick.height + 8)
    }

    component Field: TextField {
        Layout.fillWidth: true
        onActiveFocusChanged: if (activeFocus) page.reveal(this)
        font.pixelSize: 14
        color: page.theme.textPrimary
        placeholderTextColor: page.theme.textTertiary
        background: Rectangle {
            radius: 8
            color: page.theme.surface
            border.width: 1
            border.color: parent.activeFocus ? page.theme.accent : page.theme.border
        }
    }
    component Choice: ComboBox {
        Layout.fillWidth: true
        font.pixelSize: 14
        onActiveFocusChanged: if (activeFocus) page.reveal(this)
    }

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 45
        color: "transparent"
        MouseArea { anchors.fill: parent; onPressed: mainScreen.startDrag() }
        Row {
            anchors.centerIn: parent
            spacing: 8
            Icon { name: "settings"; size: 18; color: page.theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            Text { textFormat: Text.PlainText; text: "Settings"; color: page.theme.textPrimary; font.pixelSize: 15; font.weight: Font.DemiBold }
        }
        IconButton {
            objectName: "settingsClose"
            anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
            text: "Close"
            iconName: "close"
            iconColor: page.theme.textTertiary
            onClicked: settings.close()
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: page.theme.border }
    }

    ScrollView {
        id: scroller
        objectName: "settingsScroll"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: saveErrorBar.top }
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width - 32
            x: 16
            spacing: 6

            SectionTitle { text: "Quick Setup"; Layout.topMargin: 16 }
            FieldLabel {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Paste the config code from your Tolvane dashboard to auto-fill all settings."
            }
            RowLayout {
                Layout.fillWidth: true
                Field {
                    id: configCode
                    objectName: "configCodeField"
                    placeholderText: "Paste config code here"
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
                    font.family: page.theme.monoFamily
                    Accessible.name: "Config code"
                    onAccepted: page.applyCode()
                }
                Button {
                    objectName: "applyButton"
                    text: "Apply"
                    palette.button: page.theme.accent
                    palette.buttonText: "white"
                    onClicked: page.applyCode()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
            Text {
                textFormat: Text.PlainText
                id: codeError
                objectName: "configCodeError"
                visible: text !== ""
                color: "#EF5350"
                font.pixelSize: 12
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                id: codeApplied
                objectName: "configApplied"
                visible: false
                text: "Config applied successfully!"
                color: "#66BB6A"
                font.pixelSize: 12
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
                Accessible.name: "API Key"
            }
            Text {
                objectName: "keyNote"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: settings.keyNote !== ""
                text: settings.keyNote
                wrapMode: Text.Wrap
                color: "#F59E0B"
                font.pixelSize: 12
            }

            SectionTitle { text: "Call Connection" }
            FieldLabel { text: "WebSocket URL" }
            Field { id: wsUrl; objectName: "wsUrlField"; placeholderText: "Auto-filled from server URL"; Accessible.name: "WebSocket URL" }
            FieldLabel { text: "Your Extension" }
            Field { id: extension; objectName: "extensionField"; placeholderText: "101"; Accessible.name: "Your Extension" }

            SectionTitle { text: "Appearance" }
            FieldLabel { text: "Theme" }
            Choice { id: themeBox; objectName: "themeBox"; model: settings.themeEntries; Accessible.name: "Theme" }

            SectionTitle { text: "Behavior" }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: "Auto-popup on incoming call"
                    color: page.theme.textPrimary
                    font.pixelSize: 14
                }
                Switch {
                    id: autoPopup
                    objectName: "autoPopupSwitch"
                    palette.highlight: page.theme.accent
                    Accessible.name: "Auto-popup on incoming call"
                }
            }
            FieldLabel { text: "Auto-dismiss after" }
            Choice { id: durationBox; objectName: "durationBox"; model: settings.durationEntries; Accessible.name: "Auto-dismiss after" }
            FieldLabel { text: "Call Alert Mode" }
            Choice { id: alertBox; objectName: "alertModeBox"; model: settings.alertModeEntries; Accessible.name: "Call Alert Mode" }
            Item { implicitHeight: 16 }
        }
    }

    // Why "Save" did not store the settings; the page stays with the edits.
    Rectangle {
        id: saveErrorBar
        objectName: "saveErrorBar"
        anchors { left: parent.left; right: parent.right; bottom: footer.top }
        height: visible ? saveErrorText.implicitHeight + 16 : 0
        visible: settings.saveError !== ""
        color: "#33EF4444"
        Text {
            id: saveErrorText
            objectName: "saveError"
            textFormat: Text.PlainText
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            text: settings.saveError
            wrapMode: Text.Wrap
            color: page.theme.textPrimary
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }
    Connections {
        target: settings
        function onChanged() {
            // A failed save must not stand under "applied successfully".
            if (settings.saveError !== "")
                codeApplied.visible = false
        }
    }

    Rectangle {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 60
        color: page.theme.surface
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: page.theme.border }
        RowLayout {
            anchors { fill: parent; margins: 12 }
            spacing: 12
            Button {
                objectName: "cancelSettings"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Cancel"
                onClicked: settings.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            Button {
                objectName: "saveSettings"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Save"
                palette.button: page.theme.accent
                palette.buttonText: "white"
                onClicked: page.save()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
