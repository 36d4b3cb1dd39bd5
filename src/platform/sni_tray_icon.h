#pragma once

#include "platform/tray_icon.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QList>
#include <chrono>

// TrayIcon over the StatusNotifierItem protocol (org.kde.StatusNotifierItem,
// with its menu as com.canonical.dbusmenu) on the session bus, spoken
// directly over Qt D-Bus: no widgets, and a tray host that starts (or
// restarts) after the program still gets the icon.
class SniTrayIcon : public TrayIcon {
    Q_OBJECT

public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    explicit SniTrayIcon(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SniTrayIcon() override;

    void create(const QString& iconPath, const QString& toolTip) override;
    void setToolTip(const QString& toolTip) override;
    void setIcon(const QIcon& icon) override;
    void setMenu(const std::vector<MenuEntry>& entries) override;
    void popUpMenu() override;
    void remove() override;
    bool isAvailable() const override;

    // What the item and its menu show, for the adaptors.
    struct Pixmap {
        int width = 0;
        int height = 0;
        QByteArray argb; // 32-bit ARGB pixels, most significant byte first
    };
    const QList<Pixmap>& pixmaps() const { return _pixmaps; }
    const QString& toolTip() const { return _toolTip; }
    const std::vector<MenuEntry>& menu() const { return _menu; }
    uint menuRevision() const { return _revision; }

    // From the host.
    void hostEvent(const QString& name) { Q_EMIT event(name); }
    void menuEvent(int id, const QString& eventId);

Q_SIGNALS:
    void iconChanged();
    void toolTipChanged();
    void menuChanged(uint revision);
    void menuWanted();

private:
    static constexpr int maxRegisterAttempts = 5;
    static constexpr std::chrono::milliseconds registerRetryDelay{1000};

    void _registerWithHost(int attempt = 1);

    QDBusConnection _bus;
    QString _service;
    QDBusServiceWatcher _hostWatcher;
    bool _created = false;
    QObject* _itemObject = nullptr;
    QObject* _menuObject = nullptr;
    QList<Pixmap> _pixmaps;
    QString _toolTip;
    std::vector<MenuEntry> _menu;
    uint _revision = 1;
};
