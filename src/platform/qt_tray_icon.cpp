// QSystemTrayIcon serves both platforms: on Linux it speaks the
// StatusNotifierItem protocol when the desktop has a watcher for it and
// XEmbed otherwise; on Windows it is the notification-area icon.
#include "platform/tray_icon.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <optional>
#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#endif

namespace {

using namespace std::chrono_literals;

// How long a start at login waits for the session's tray to appear.
constexpr std::chrono::milliseconds loginTrayWait = 5s;

class QtTrayIcon : public TrayIcon {
public:
    explicit QtTrayIcon(bool atLogin) {
        // Qt decides between StatusNotifierItem and XEmbed once, when the
        // first icon is made. At login the panel may still be starting: the
        // icon is then made once its watcher is there, or a few seconds on.
        if (atLogin) {
            _watchForTray();
        } else {
            _make();
        }
    }

    void create(const QString& iconPath, const QString& toolTip) override {
        _iconImage = iconPath.isEmpty() ? QIcon() : QIcon(iconPath);
        _toolTip = toolTip;
        _shown = true;
        if (_icon) {
            _apply();
            return;
        }
        QTimer::singleShot(loginTrayWait, this, [this] { _place(); });
    }

    void setToolTip(const QString& toolTip) override {
        _toolTip = toolTip;
        if (_icon) {
            _icon->setToolTip(toolTip);
        }
    }

    void setIcon(const QIcon& icon) override {
        _iconImage = icon;
        if (_icon) {
            _icon->setIcon(icon);
        }
    }

    void setMenu(const std::vector<MenuEntry>& entries) override {
        _menu.clear();
        for (const MenuEntry& entry : entries) {
            if (entry.label.isEmpty()) {
                _menu.addSeparator();
            } else {
                _menu.addAction(entry.label, this, entry.action);
            }
        }
        if (_icon) {
            _icon->setContextMenu(&_menu);
        }
    }

    void popUpMenu() override {
        // Some hosts show the attached menu themselves on a right click.
        if (!_menu.isVisible()) {
            _menu.popup(QCursor::pos());
        }
    }

    void remove() override {
        _shown = false;
        if (_icon) {
            _icon->hide();
        }
    }

    bool isAvailable() const override {
        return _icon ? QSystemTrayIcon::isSystemTrayAvailable() : _trayHostSeen;
    }

    bool isPlaced() const override { return _icon.has_value(); }

    bool showMessage(const QString& title, const QString& body) override {
        if (!_icon || !_shown) {
            return false;
        }
        _icon->showMessage(title, body, QSystemTrayIcon::Information);
        return true;
    }

private:
    // Whether the session's StatusNotifierItem watcher is there, and when
    // it comes, without waiting on the UI thread: at login the bus itself
    // may be slow to answer.
    void _watchForTray() {
#ifdef Q_OS_LINUX
        const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* appearing =
            new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(appearing, &QDBusServiceWatcher::serviceRegistered, this, [this, appearing] {
            appearing->deleteLater();
            _trayHostAppeared();
        });
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << service;
        auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<bool> there = *call;
            if (!there.isError() && there.value()) {
                _trayHostAppeared();
            }
        });
#else
        _make();
#endif
    }

    void _trayHostAppeared() {
        _trayHostSeen = true;
        if (_shown) {
            _place();
        } else if (!_icon) {
            // Before create(): it then shows the icon at once.
            _make();
        }
    }

    // The icon in place after a wait at login; once.
    void _place() {
        if (_icon) {
            return;
        }
        _make();
        _apply();
        Q_EMIT placed();
    }

    void _make() {
        _icon.emplace();
        connect(&*_icon, &QSystemTrayIcon::messageClicked, this, &TrayIcon::messageClicked);
        connect(&*_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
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

    void _apply() {
        _icon->setIcon(_iconImage);
        _icon->setToolTip(_toolTip);
        if (!_menu.isEmpty()) {
            _icon->setContextMenu(&_menu);
        }
        if (_shown) {
            _icon->show();
        }
    }

    QMenu _menu;
    std::optional<QSystemTrayIcon> _icon;
    QIcon _iconImage;
    QString _toolTip;
    bool _shown = false;
    bool _trayHostSeen = false;
};

} // namespace

std::unique_ptr<TrayIcon> createTrayIcon(bool atLogin) {
    return std::make_unique<QtTrayIcon>(atLogin);
}
