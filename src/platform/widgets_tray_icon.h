#pragma once

#include "platform/tray_icon.h"

#include <QPointer>

// TrayIcon over a WidgetsTray, reached through Qt's meta-object system only:
// the tray may live in a module loaded at run time.
class WidgetsTrayIcon : public TrayIcon {
    Q_OBJECT

public:
    // Takes `tray` (a WidgetsTray).
    explicit WidgetsTrayIcon(QObject* tray, QObject* parent = nullptr);
    ~WidgetsTrayIcon() override;

    void create(const QString& iconPath, const QString& toolTip) override;
    void setToolTip(const QString& toolTip) override;
    void setIcon(const QIcon& icon) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void popUpMenu() override;
    void remove() override;
    bool isAvailable() const override;

private Q_SLOTS:
    void _onChosen(int index);

private:
    QPointer<QObject> _tray;
    std::vector<MenuEntry> _entries;
};
