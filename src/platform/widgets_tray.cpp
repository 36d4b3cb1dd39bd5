/*
 * Drives Qt's tray icon and its context menu with plain Qt types, so that a caller can work it
 * through the meta-object system alone. Clicks on the icon leave as names in activated(), and menu
 * choices as positions in chosen(); the actions themselves stay with the caller.
 */
#include "platform/widgets_tray.h"

#include <QCursor>

WidgetsTray::WidgetsTray() {
    connect(&_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            Q_EMIT activated(QStringLiteral("click"));
            break;
        case QSystemTrayIcon::Context:
            Q_EMIT activated(QStringLiteral("right-click"));
            break;
        case QSystemTrayIcon::DoubleClick:
            Q_EMIT activated(QStringLiteral("double-click"));
            break;
        case QSystemTrayIcon::MiddleClick:
            Q_EMIT activated(QStringLiteral("middle-click"));
            break;
        default:
            Q_EMIT activated(QStringLiteral("unknown"));
            break;
        }
    });
}

void WidgetsTray::create(const QString& iconPath, const QString& toolTip) {
    _icon.setIcon(iconPath.isEmpty() ? QIcon() : QIcon(iconPath));
    _icon.setToolTip(toolTip);
    _icon.show();
}

void WidgetsTray::setToolTip(const QString& toolTip) {
    _icon.setToolTip(toolTip);
}

void WidgetsTray::setIcon(const QIcon& icon) {
    _icon.setIcon(icon);
}

// Separators use up an index too, so the number matches the caller's list: with "Open", "" and
// "Quit", choosing "Quit" emits chosen(2).
void WidgetsTray::setMenu(const QStringList& labels) {
    _menu.clear();
    for (int i = 0; i < labels.size(); ++i) {
        if (labels[i].isEmpty()) {
            _menu.addSeparator();
        } else {
            _menu.addAction(labels[i], this, [this, i] { Q_EMIT chosen(i); });
        }
    }
    // The icon does not take ownership of the menu; it stays a member, refilled in place.
    _icon.setContextMenu(&_menu);
}

void WidgetsTray::popUpMenu() {
    // Some hosts show the attached menu themselves on a right click.
    if (!_menu.isVisible()) {
        _menu.popup(QCursor::pos());
    }
}

void WidgetsTray::remove() {
    _icon.hide();
}

bool WidgetsTray::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}
