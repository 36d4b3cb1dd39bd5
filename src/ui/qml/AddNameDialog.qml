import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Gives an unknown number a name (and a company) on the server. Drawn by the
// standard controls, so it follows the system's light or dark setting.
Dialog {
    id: dialog
    objectName: "addNameDialog"
    property string phone
    property bool busy: false
    property string error: ""
    title: "Add Contact Name"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 40 : 320, 340)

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
        if (busy)
            return
        error = ""
        busy = mainScreen.saveName(phone, nameField.text, companyField.text)
    }

    Connections {
        target: mainScreen
        function onNameSaveFinished(saved, message) {
            if (!dialog.busy)
                return
            dialog.busy = false
            if (saved)
                dialog.close()
            else
                dialog.error = message
        }
    }

    contentItem: ColumnLayout {
        spacing: 12
        Label { textFormat: Text.PlainText; text: "Name *" }
        TextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: "John Smith"
            focus: true
            Accessible.name: "Name"
            onAccepted: dialog.save()
        }
        Label { textFormat: Text.PlainText; text: "Company" }
        TextField {
            id: companyField
            objectName: "companyField"
            Layout.fillWidth: true
            placeholderText: "Acme Inc (optional)"
            Accessible.name: "Company"
        }
        Label {
            objectName: "nameError"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: dialog.error !== ""
            text: dialog.error
            wrapMode: Text.Wrap
            color: "#EF4444"
            Accessible.role: Accessible.AlertMessage
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
            Keys.onReturnPressed: dialog.close()
            Keys.onEnterPressed: dialog.close()
        }
        Button {
            objectName: "saveButton"
            text: dialog.busy ? "Saving..." : "Save"
            enabled: !dialog.busy
            highlighted: true
            // The filled accent button of the screens, its text readable on it.
            palette.button: mainScreen.theme.accent
            palette.buttonText: "#0B0B0F"
            palette.highlight: mainScreen.theme.accent
            palette.highlightedText: "#0B0B0F"
            onClicked: dialog.save()
            Keys.onReturnPressed: dialog.save()
            Keys.onEnterPressed: dialog.save()
        }
    }
}
