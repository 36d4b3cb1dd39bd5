#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QStringList>
#include <QSystemTrayIcon>

// Qt's own tray icon (Qt Widgets): the notification-area icon on Windows and
// the XEmbed icon of Linux trays that know nothing newer. Everything goes by
// Qt's meta-object system (invokable methods, signals with Qt types), so the
// Linux build can keep it, and Qt Widgets with it, in a module of its own
// that is loaded only for such a tray.
class WidgetsTray : public QObject {
    Q_OBJECT

public:
    WidgetsTray();

    Q_INVOKABLE void create(const QString& iconPath, const QString& toolTip);
    Q_INVOKABLE void setToolTip(const QString& toolTip);
    Q_INVOKABLE void setIcon(const QIcon& icon);
    // An empty label is a separator; a chosen entry is told by its index.
    Q_INVOKABLE void setMenu(const QStringList& labels);
    Q_INVOKABLE void popUpMenu();
    Q_INVOKABLE void remove();
    Q_INVOKABLE bool isAvailable() const;

Q_SIGNALS:
    void activated(const QString& name);
    void chosen(int index);

private:
    QSystemTrayIcon _icon;
    QMenu _menu;
};
