/*
 * Forwards TrayIcon calls by method name to a tray object known only as a QObject, and turns the
 * menu index it reports back into the entry's action.
 */
#include "platform/widgets_tray_icon.h"

WidgetsTrayIcon::WidgetsTrayIcon(QObject* tray, QObject* parent)
    : TrayIcon(parent)
    , _tray(tray) {
    // Connected by signature text because the tray's class is not visible here; a renamed signal
    // would fail only at run time.
    connect(_tray, SIGNAL(activated(QString)), this, SIGNAL(event(QString)));
    connect(_tray, SIGNAL(chosen(int)), this, SLOT(_onChosen(int)));
}

WidgetsTrayIcon::~WidgetsTrayIcon() {
    delete _tray;
}

void WidgetsTrayIcon::create(const QString& iconPath, const QString& toolTip) {
    QMetaObject::invokeMethod(_tray, "create", Q_ARG(QString, iconPath), Q_ARG(QString, toolTip));
}

void WidgetsTrayIcon::setToolTip(const QString& toolTip) {
    QMetaObject::invokeMethod(_tray, "setToolTip", Q_ARG(QString, toolTip));
}

void WidgetsTrayIcon::setIcon(const QIcon& icon) {
    QMetaObject::invokeMethod(_tray, "setIcon", Q_ARG(QIcon, icon));
}

void WidgetsTrayIcon::setMenu(const std::vector<MenuEntry>& entries) {
    // Kept whole, separators included, so that the index from chosen() fits this list.
    _entries = entries;
    QStringList labels;
    for (const MenuEntry& entry : entries) {
        labels << entry.label;
    }
    QMetaObject::invokeMethod(_tray, "setMenu", Q_ARG(QStringList, labels));
}

void WidgetsTrayIcon::_onChosen(int index) {
    if (index >= 0 && index < static_cast<int>(_entries.size()) && _entries[std::size_t(index)].action) {
        _entries[std::size_t(index)].action();
    }
}

void WidgetsTrayIcon::popUpMenu() {
    QMetaObject::invokeMethod(_tray, "popUpMenu");
}

void WidgetsTrayIcon::remove() {
    QMetaObject::invokeMethod(_tray, "remove");
}

bool WidgetsTrayIcon::isAvailable() const {
    // Stays false if the call cannot be made.
    bool available = false;
    QMetaObject::invokeMethod(_tray, "isAvailable", Q_RETURN_ARG(bool, available));
    return available;
}
