pragma ComponentBehavior: Bound

import QtQml
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane.Screens

// The caller: tag, customer, recent orders, earlier calls and statistics.
Item {
    id: popup
    required property MainScreenModel mainScreen
    readonly property popupView p: mainScreen.popup
    readonly property ThemePalette colours: Theme.screen
    signal addNameRequested(string phone)
    // What a card without an order or a call holds: nothing.
    property orderCardView noOrder
    property pastCallView noCall

    // Where the keyboard goes when this face is shown: the caller's name (a
    // link or a heading), else Retry. While the details load it waits on the
    // loading indicator, where Enter and Space do nothing, and moves on to
    // the name or Retry when the indicator goes.
    function takeFocus() {
        if (popup.p.body === "content")
            caller.forceActiveFocus(Qt.TabFocusReason)
        else if (popup.p.body === "error")
            retry.forceActiveFocus(Qt.TabFocusReason)
        else
            spinner.forceActiveFocus(Qt.TabFocusReason)
    }

    HeaderBar {
        id: header
        objectName: "popupHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        closeText: "Dismiss"
        onDragStarted: popup.mainScreen.startDrag()
        onMinimizeClicked: popup.mainScreen.minimize()
        onCloseClicked: popup.mainScreen.dismiss()

        content: Row {
            anchors.centerIn: parent
            spacing: 8
            Item {
                width: 8; height: 8
                anchors.verticalCenter: parent.verticalCenter
                Rectangle { anchors.centerIn: parent; width: 14; height: 14; radius: 7; color: popup.colours.green; opacity: 0.4 }
                Rectangle { anchors.fill: parent; radius: 4; color: popup.colours.green }
            }
            // A screen reader is told who is calling by the window's ring
            // notice.
            HeaderTitle {
                objectName: "incomingTitle"
                anchors.centerIn: undefined
                text: "Incoming Call"
            }
        }
    }

    Rectangle {
        id: tag
        objectName: "tagBanner"
        anchors { left: parent.left; right: parent.right; top: header.bottom }
        visible: popup.p.tagVisible
        height: visible ? 30 : 0
        color: popup.p.tagColor
        Accessible.role: Accessible.StaticText
        Accessible.name: "Tag: " + popup.p.tagText
        ElidedText {
            objectName: "tagText"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
            horizontalAlignment: Text.AlignHCenter
            text: popup.p.tagText
            color: popup.p.tagTextColor
            font.pixelSize: 13
            font.weight: Font.Bold
            font.letterSpacing: 1.2
            Accessible.ignored: true
        }
    }

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: tag.bottom; bottom: stats.top }

        // A spinning arc in the accent colour while the details load.
        Canvas {
            id: spinner
            objectName: "loadingIndicator"
            anchors.centerIn: parent
            width: 36
            height: 36
            visible: popup.p.body === "loading"
            property color colour: popup.colours.accent
            onColourChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3.5
                ctx.lineCap = "round"
                ctx.strokeStyle = colour
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 3, 0, Math.PI * 1.5)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                running: spinner.visible
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
            }
            Accessible.role: Accessible.Animation
            Accessible.name: "Loading caller details"
            Accessible.focusable: true
        }

        ColumnLayout {
            objectName: "errorState"
            anchors.centerIn: parent
            width: parent.width - 48
            visible: popup.p.body === "error"
            spacing: 8
            Icon { Layout.alignment: Qt.AlignHCenter; name: "error_outline"; size: 40; color: popup.colours.red }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Unable to load context"
                color: popup.colours.textPrimary
                font.pixelSize: 15
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text + ": " + popup.p.error
            }
            ElidedText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 6
                text: popup.p.error
                color: popup.colours.textTertiary
                font.pixelSize: 13
                Accessible.ignored: true
            }
            AppButton {
                id: retry
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Retry"
                flat: true
                onClicked: popup.mainScreen.retry()
            }
        }

        FocusFollower { flickable: scroller.contentItem as Flickable }
        ScrollView {
            id: scroller
            objectName: "content"
            anchors.fill: parent
            visible: popup.p.body === "content"
            contentWidth: availableWidth
            // Only a frame for what it holds, its scroll bar named after it: a
            // screen reader would read out every line in a named panel each time
            // the keyboard comes into it.
            Accessible.ignored: true
            ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ScrollBar.vertical.Accessible.name: "Caller details"
            // The details wrap to the width: nothing to scroll across.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            ColumnLayout {
                width: scroller.availableWidth
                spacing: 16

                // The caller block: with a customer page it is a link to it.
                Item {
                    id: caller
                    objectName: "callerBlock"
                    readonly property bool hasUrl: popup.p.customerUrl !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: callerRow.implicitHeight
                    activeFocusOnTab: hasUrl
                    function open() {
                        if (hasUrl)
                            popup.mainScreen.openUrl(popup.p.customerUrl)
                    }
                    Accessible.role: hasUrl ? Accessible.Link : Accessible.Heading
                    Accessible.name: popup.p.name
                    Accessible.description: hasUrl ? "Open the customer's page" : ""
                    // Tab stops here only at a link; a user who opens a
                    // caller lands here either way.
                    Accessible.focusable: true
                    Accessible.onPressAction: open()
                    Keys.onReturnPressed: open()
                    Keys.onEnterPressed: open()
                    Keys.onSpacePressed: open()
                    TapHandler { enabled: caller.hasUrl; onTapped: caller.open() }
                    HoverHandler { enabled: caller.hasUrl; cursorShape: Qt.PointingHandCursor }
                    FocusFrame { target: caller }

                    RowLayout {
                        id: callerRow
                        anchors { left: parent.left; right: parent.right; top: parent.top }
                        spacing: 14
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 52
                            Layout.preferredHeight: 52
                            radius: 12
                            color: popup.colours.avatarFill
                            Text {
                                textFormat: Text.PlainText
                                objectName: "avatarLetter"
                                anchors.centerIn: parent
                                text: popup.p.avatarLetter
                                color: popup.colours.onAvatar
                                font.pixelSize: 22
                                font.weight: Font.DemiBold
                                Accessible.ignored: true
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Item {
                                id: nameLine
                                Layout.fillWidth: true
                                implicitHeight: nameText.implicitHeight
                                ElidedText {
                                    id: nameText
                                    objectName: "callerName"
                                    anchors.verticalCenter: parent.verticalCenter
                                    // As wide as the name, narrower when the line is.
                                    width: Math.min(implicitWidth, nameLine.width - (openIcon.visible ? openIcon.width + 6 : 0))
                                    text: popup.p.name
                                    color: popup.colours.textPrimary
                                    font.pixelSize: 22
                                    font.weight: Font.DemiBold
                                    Accessible.ignored: true
                                }
                                Icon {
                                    id: openIcon
                                    anchors { left: nameText.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
                                    visible: caller.hasUrl
                                    name: "open_in_new"
                                    size: 14
                                    color: popup.colours.textTertiary
                                }
                            }
                            AppButton {
                                objectName: "addNameButton"
                                visible: popup.p.showAddName
                                flat: true
                                implicitHeight: 28
                                leftPadding: 6
                                rightPadding: 8
                                text: "Add Name"
                                contentItem: Row {
                                    spacing: 4
                                    Icon { name: "person_add"; size: 14; color: popup.colours.accent; anchors.verticalCenter: parent.verticalCenter }
                                    Text {
                                        textFormat: Text.PlainText
                                        text: "Add Name"
                                        font.pixelSize: 12
                                        color: popup.colours.accent
                                        anchors.verticalCenter: parent.verticalCenter
                                        Accessible.ignored: true
                                    }
                                }
                                onClicked: popup.addNameRequested(popup.p.rawPhone)
                            }
                            CopyableField {
                                objectName: "phoneField"
                                Layout.fillWidth: true
                                text: popup.p.phone
                                copyValue: popup.p.rawPhone
                                accessibleLabel: "Phone"
                                onCopyRequested: (value) => popup.mainScreen.copy(value)
                            }
                            CopyableField {
                                objectName: "emailField"
                                Layout.fillWidth: true
                                visible: popup.p.email !== ""
                                text: popup.p.email
                                copyValue: popup.p.email
                                small: true
                                accessibleLabel: "E-mail"
                                onCopyRequested: (value) => popup.mainScreen.copy(value)
                            }
                            Rectangle {
                                objectName: "spendChip"
                                visible: popup.p.spend !== ""
                                radius: 6
                                color: popup.colours.accentTint
                                Layout.fillWidth: true
                                Layout.maximumWidth: implicitWidth
                                implicitWidth: spendText.implicitWidth + 14
                                implicitHeight: spendText.implicitHeight + 6
                                Accessible.role: Accessible.StaticText
                                Accessible.name: popup.p.spend
                                ElidedText {
                                    id: spendText
                                    anchors.centerIn: parent
                                    width: Math.min(implicitWidth, parent.width - 14)
                                    text: popup.p.spend
                                    color: popup.colours.accent
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                }

                SectionHeader {
                    visible: popup.p.orders.length > 0
                    title: "Recent Orders"
                    iconName: "shopping_bag"
                }
                // As many cards as a popup shows, made with the window and
                // filled for each caller: a ring makes and destroys no item.
                // A card without an order is hidden, and has no name to be
                // found by.
                Repeater {
                    model: popup.mainScreen.orderCards
                    delegate: OrderCard {
                        required property int index
                        readonly property bool filled: index < popup.p.orders.length
                        objectName: filled ? "orderCard" + index : ""
                        visible: filled
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        lines: popup.mainScreen.orderLines
                        order: filled ? popup.p.orders[index] : popup.noOrder
                        onOpenRequested: (url) => popup.mainScreen.openUrl(url)
                    }
                }

                SectionHeader {
                    visible: popup.p.calls.length > 0
                    title: "Call History"
                    iconName: "history"
                }
                Repeater {
                    model: popup.mainScreen.callCards
                    delegate: PastCallCard {
                        required property int index
                        readonly property bool filled: index < popup.p.calls.length
                        visible: filled
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        call: filled ? popup.p.calls[index] : popup.noCall
                    }
                }
                Item { implicitHeight: 8 }
            }
        }
    }

    Rectangle {
        id: stats
        objectName: "statsBar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        visible: popup.p.showStats
        height: visible ? 56 : 0
        color: popup.colours.surface
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: popup.colours.border }

        RowLayout {
            anchors.fill: parent
            spacing: 0
            StatItem { objectName: "callsStat"; iconName: "phone"; value: popup.p.stats.calls; label: "Calls" }
            Rectangle { Layout.preferredWidth: 1; Layout.preferredHeight: 28; color: popup.colours.border }
            StatItem { objectName: "agentStat"; iconName: "person"; value: popup.p.stats.lastAgent; label: "Last Agent" }
            Rectangle { Layout.preferredWidth: 1; Layout.preferredHeight: 28; color: popup.colours.border }
            StatItem {
                objectName: "sentimentStat"
                iconName: popup.p.stats.sentimentIcon
                value: popup.p.stats.sentiment
                label: "Sentiment"
                valueColour: popup.p.stats.sentimentColor
                iconColour: popup.p.stats.sentimentColor
            }
        }
    }
}
