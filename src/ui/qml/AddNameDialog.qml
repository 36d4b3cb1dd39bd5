import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.Screens

// Gives an unknown number a name (and a company) on the server. It asks
// with saveRequested and waits for finish().
Dialog {
    id: dialog
    objectName: "addNameDialog"
    property string phone
    property bool busy: false
    property string error: ""
    readonly property ThemePalette colours: Theme.screen
    // Asked to store the name; answer with finish(). `accepted` is false
    // for a blank name, which keeps the dialog open.
    signal saveRequested(string phone, string name, string company)
    title: "Add Contact Name"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 40 : 320, 340)
    padding: 16

    function openFor(number) {
        phone = number
        nameField.text = ""
        companyField.text = ""
        error = ""
        busy = false
        open()
        nameField.forceActiveFocus()
    }

    function save() {
        if (busy || nameField.text.trim() === "")
            return
        error = ""
        busy = true
        saveRequested(phone, nameField.text, companyField.text)
    }

    // The server's answer: saved, or why not.
    function finish(saved, message) {
        if (!busy)
            return
        busy = false
        if (saved)
            close()
        else
            error = message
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

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        Text {
            textFormat: Text.PlainText
            text: "Name *"
            color: dialog.colours.textSecondary
            font.pixelSize: 12
            Accessible.ignored: true
        }
        AppTextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: "John Smith"
            focus: true
            Accessible.name: "Name"
            onAccepted: dialog.save()
        }
        Text {
            textFormat: Text.PlainText
            text: "Company"
            color: dialog.colours.textSecondary
            font.pixelSize: 12
            Accessible.ignored: true
        }
        AppTextField {
            id: companyField
            objectName: "companyField"
            Layout.fillWidth: true
            placeholderText: "Acme Inc (optional)"
            Accessible.name: "Company"
            onAccepted: dialog.save()
        }
        Text {
            objectName: "nameError"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: dialog.error !== ""
            text: dialog.error
            wrapMode: Text.Wrap
            color: dialog.colours.red
            font.pixelSize: 12
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "cancelButton"
            Layout.bottomMargin: 16
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        AppButton {
            objectName: "saveButton"
            Layout.bottomMargin: 16
            Layout.rightMargin: 16
            text: dialog.busy ? "Saving..." : "Save"
            enabled: !dialog.busy
            filled: true
            onClicked: dialog.save()
        }
    }
}
