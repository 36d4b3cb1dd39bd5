pragma ComponentBehavior: Bound
import QtQml
import QtQuick
import Tolvane.Screens

// Holds the add-name dialog, which most days is never opened: the main
// window makes this when a number is first given a name, then keeps it.
Item {
    id: host
    required property Main screen
    // The dialog's state for the window's Escape key.
    signal dialogShown(bool shown)

    AddNameDialog {
        id: dialog
        onSaveRequested: (phone, name, company) => host.screen.mainScreen.saveName(phone, name, company)
        onVisibleChanged: host.dialogShown(visible)
    }
    Connections {
        target: host.screen
        function onAddNameWanted(phone: string) { dialog.openFor(phone) }
    }
    Connections {
        target: host.screen.mainScreen
        function onNameSaveFinished(saved: bool, message: string) { dialog.finish(saved, message) }
    }
}
