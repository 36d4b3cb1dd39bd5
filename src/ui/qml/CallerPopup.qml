import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The caller: tag, customer, recent orders, earlier calls and statistics.
Item {
    id: popup
    property var theme
    readonly property var p: mainScreen.popup
    signal addNameRequested(string phone)

    HeaderBar {
        id: header
        objectName: "popupHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        theme: popup.theme
        closeText: "Dismiss"
        onCloseClicked: mainScreen.dismiss()

        content: Row {
            anchors.centerIn: parent
            spacing: 8
            Item {
                width: 8; height: 8
                anchors.verticalCenter: parent.verticalCenter
                Rectangle { anchors.centerIn: parent; width: 14; height: 14; radius: 7; color: popup.theme.green; opacity: 0.4 }
                Rectangle { anchors.fill: parent; radius: 4; color: popup.theme.green }
            }
            Text {
                textFormat: Text.PlainText
                text: "Incoming Call"
                color: popup.theme.textPrimary
                font.pixelSize: 15
                font.weight: Font.DemiBold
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
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: popup.p.tagText
            color: "white"
            font.pixelSize: 13
            font.weight: Font.Bold
            font.letterSpacing: 1.2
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
            property color colour: popup.theme.accent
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
        }

        ColumnLayout {
            objectName: "errorState"
            anchors.centerIn: parent
            width: parent.width - 48
            visible: popup.p.body === "error"
            spacing: 8
            Icon { Layout.alignment: Qt.AlignHCenter; name: "error_outline"; size: 40; color: popup.theme.red }
            Text {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                text: "Unable to load context"
                color: popup.theme.textPrimary
                font.pixelSize: 15
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: popup.p.error
                color: popup.theme.textTertiary
                font.pixelSize: 13
            }
            Button {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Retry"
                flat: true
                palette.buttonText: popup.theme.accent
                onClicked: mainScreen.retry()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }

        ScrollView {
            objectName: "content"
            anchors.fill: parent
            visible: popup.p.body === "content"
            contentWidth: availableWidth

            ColumnLayout {
                width: parent.width
                spacing: 16

                // The caller block: a tap opens the customer's page.
                AbstractButton {
                    id: caller
                    objectName: "callerBlock"
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    // Never disabled: that would disable the buttons inside too.
                    hoverEnabled: popup.p.customerUrl !== ""
                    implicitHeight: callerRow.implicitHeight
                    onClicked: {
                        if (popup.p.customerUrl !== "")
                            mainScreen.openUrl(popup.p.customerUrl)
                    }
                    Accessible.role: Accessible.Grouping
                    Accessible.name: popup.p.name + ", " + popup.p.phone
                    background: null

                    contentItem: RowLayout {
                        id: callerRow
                        spacing: 14
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 52
                            Layout.preferredHeight: 52
                            radius: 12
                            color: popup.theme.avatarFill
                            Text {
                                textFormat: Text.PlainText
                                objectName: "avatarLetter"
                                anchors.centerIn: parent
                                text: popup.p.avatarLetter
                                color: "white"
                                font.pixelSize: 22
                                font.weight: Font.DemiBold
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Row {
                                id: nameRow
                                Layout.fillWidth: true
                                spacing: 6
                                Text {
                                    textFormat: Text.PlainText
                                    objectName: "callerName"
                                    width: Math.min(implicitWidth, nameRow.width - (openIcon.visible ? openIcon.width + nameRow.spacing : 0))
                                    text: popup.p.name
                                    elide: Text.ElideRight
                                    color: popup.theme.textPrimary
                                    font.pixelSize: 22
                                    font.weight: Font.DemiBold
                                    Accessible.role: Accessible.Heading
                                    Accessible.name: text
                                }
                                Icon {
                                    id: openIcon
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: popup.p.customerUrl !== ""
                                    name: "open_in_new"
                                    size: 14
                                    color: popup.theme.textTertiary
                                }
                            }
                            Button {
                                objectName: "addNameButton"
                                visible: popup.p.showAddName
                                flat: true
                                implicitHeight: 28
                                leftPadding: 6
                                rightPadding: 8
                                text: "Add Name"
                                Accessible.name: "Add Name"
                                contentItem: Row {
                                    spacing: 4
                                    Icon { name: "person_add"; size: 14; color: popup.theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                    Text { textFormat: Text.PlainText; text: "Add Name"; font.pixelSize: 12; color: popup.theme.accent; anchors.verticalCenter: parent.verticalCenter }
                                }
                                onClicked: popup.addNameRequested(popup.p.rawPhone)
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()
                            }
                            CopyableField {
                                objectName: "phoneField"
                                theme: popup.theme
                                text: popup.p.phone
                                copyValue: popup.p.rawPhone
                                accessibleLabel: "Phone"
                            }
                            CopyableField {
                                objectName: "emailField"
                                visible: popup.p.hasEmail
                                theme: popup.theme
                                text: popup.p.email
                                copyValue: popup.p.email
                                small: true
                                accessibleLabel: "E-mail"
                            }
                            Rectangle {
                                objectName: "spendChip"
                                visible: popup.p.spend !== ""
                                radius: 6
                                color: Qt.rgba(popup.theme.accent.r, popup.theme.accent.g, popup.theme.accent.b, 0.1)
                                implicitWidth: spendText.implicitWidth + 14
                                implicitHeight: spendText.implicitHeight + 6
                                Text {
                                    textFormat: Text.PlainText
                                    id: spendText
                                    anchors.centerIn: parent
                                    text: popup.p.spend
                                    color: popup.theme.accent
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }
                }

                SectionHeader {
                    visible: popup.p.orders.length > 0
                    theme: popup.theme
                    title: "Recent Orders"
                    iconName: "shopping_bag"
                }
                Repeater {
                    model: popup.p.orders
                    delegate: OrderCard {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        order: modelData
                        theme: popup.theme
                    }
                }

                SectionHeader {
                    visible: popup.p.calls.length > 0
                    theme: popup.theme
                    title: "Call History"
                    iconName: "history"
                }
                Repeater {
                    model: popup.p.calls
                    delegate: Rectangle {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        implicitHeight: callLayout.implicitHeight + 20
                        radius: 8
                        color: popup.theme.surface
                        border.width: 1
                        border.color: popup.theme.border
                        RowLayout {
                            id: callLayout
                            anchors { fill: parent; margins: 10 }
                            spacing: 10
                            Rectangle {
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 5
                                width: 8; height: 8; radius: 4
                                color: modelData.sentimentColor
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: modelData.summary
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    color: popup.theme.textPrimary
                                    font.pixelSize: 13
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    text: modelData.meta
                                    color: popup.theme.textTertiary
                                    font.pixelSize: 12
                                }
                            }
                        }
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
        color: popup.theme.surface
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: popup.theme.border }

        RowLayout {
            anchors.fill: parent
            spacing: 0
            StatItem { theme: popup.theme; iconName: "phone"; value: popup.p.stats.calls || ""; label: "Calls" }
            Rectangle { Layout.preferredWidth: 1; Layout.preferredHeight: 28; color: popup.theme.border }
            StatItem { theme: popup.theme; iconName: "person"; value: popup.p.stats.lastAgent || ""; label: "Last Agent" }
            Rectangle { Layout.preferredWidth: 1; Layout.preferredHeight: 28; color: popup.theme.border }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Accessible.role: Accessible.StaticText
                Accessible.name: "Sentiment: " + (popup.p.stats.sentiment || "")
                Column {
                    anchors.centerIn: parent
                    spacing: 2
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 4
                        Icon { name: popup.p.stats.sentimentIcon || ""; size: 16; color: popup.p.stats.sentimentColor || "grey" }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "sentimentWord"
                            text: popup.p.stats.sentiment || ""
                            color: popup.p.stats.sentimentColor || "grey"
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Sentiment"
                        color: popup.theme.textTertiary
                        font.pixelSize: 10
                    }
                }
            }
        }
    }
}
