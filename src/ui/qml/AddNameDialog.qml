import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Gives an unknown number a name (and a company) on the server. Drawn by the
// standard controls, so it follows the system's light or dark setting.
Dialog {
    id: dialog
    objectName: "addNameDialog"
    property string phone
    title: "Add Contact Name"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(parent ? parent.width - 40 : 320, 340)

    function openFor(number) {
        phone = number
        nameField.text = ""
        companyField.text = ""
        open()
        nameField.forceActiveFocus()
    }

    function save() {
        if (mainScreen.saveName(phone, nameField.text, companyField.text))
            close()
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
    }

    footer: DialogButtonBox {
        Button {
            objectName: "cancelButton"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "saveButton"
            text: "Save"
            highlighted: true
            onClicked: dialog.save()
        }
    }
}
