import QtQml
import QtQuick

// Keeps the control the keyboard is on in view inside a scrolled page:
// whatever takes the focus there (by Tab or otherwise) is scrolled to, with
// room for its focus ring.
Item {
    id: follower
    required property Flickable flickable
    readonly property Item focused: Window.activeFocusItem

    function reveal(item) {
        if (!item || !flickable.visible)
            return
        let inside = false
        for (let p = item.parent; p && !inside; p = p.parent)
            inside = p === flickable.contentItem
        if (!inside)
            return
        const margin = 8
        const top = item.mapToItem(flickable.contentItem, 0, 0).y - margin
        const bottom = top + item.height + 2 * margin
        const end = Math.max(0, flickable.contentHeight - flickable.height)
        if (top < flickable.contentY)
            flickable.contentY = Math.max(0, top)
        else if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(end, Math.min(top, bottom - flickable.height))
    }
    onFocusedChanged: reveal(focused)
}
