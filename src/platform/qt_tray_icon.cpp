// QSystemTrayIcon serves both platforms: on Linux it speaks the
// StatusNotifierItem protocol when the desktop has a watcher for it and
// XEmbed otherwise; on Windows it is the notification-area icon.
#include "platform/tray_icon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

class QtTrayIcon : public TrayIcon {
public:
    QtTrayIcon() {
        connect(&_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                Q_EMIT event(QStringLiteral("click"));
                break;
            case QSystemTrayIcon::Context:
                Q_EMIT event(QStringLiteral("right-click"));
                break;
            case QSystemTrayIcon::DoubleClick:
                Q_EMIT event(QStringLiteral("double-click"));
                break;
            case QSystemTrayIcon::MiddleClick:
                Q_EMIT event(QStringLiteral("middle-click"));
                break;
            default:
                Q_EMIT event(QStringLiteral("unknown"));
                break;
            }
        });
    }

    void create(const QString& iconPath, const QString& toolTip) override {
        _icon.setIcon(iconPath.isEmpty() ? QIcon() : QIcon(iconPath));
        _icon.setToolTip(toolTip);
        _icon.show();
    }

    void setToolTip(const QString& toolTip) override { _icon.setToolTip(toolTip); }
    void setIcon(const QIcon& icon) override { _icon.setIcon(icon); }

    void setMenu(const std::vector<MenuEntry>& entries) override {
        _menu.clear();
        for (const MenuEntry& entry : entries) {
            if (entry.label.isEmpty()) {
                _menu.addSeparator();
            } else {
                _menu.addAction(entry.label, this, entry.action);
            }
        }
        _icon.setContextMenu(&_menu);
    }

    void popUpMenu() override {
        // Some hosts show the attached menu themselves on a right click.
        if (!_menu.isVisible()) {
            _menu.popup(QCursor::pos());
        }
    }

    void remove() override { _icon.hide(); }
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

private:
    QSystemTrayIcon _icon;
    QMenu _menu;
};

} // namespace

std::unique_ptr<TrayIcon> createTrayIcon() {
    return std::make_unique<QtTrayIcon>();
}
