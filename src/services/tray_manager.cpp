#include "services/tray_manager.h"

#include "common/atomic_file.h"
#include "common/logging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

TrayManager::TrayManager(std::unique_ptr<TrayIcon> tray, QObject* parent)
    : QObject(parent)
    , _tray(std::move(tray)) {}

QString TrayManager::toolTipFor(ConnectionStatus status) {
    switch (status) {
    case ConnectionStatus::connecting:
        return QStringLiteral("Tolvane Pindrel - Connecting...");
    case ConnectionStatus::connected:
        return QStringLiteral("Tolvane Pindrel - Connected");
    case ConnectionStatus::reconnecting:
        return QStringLiteral("Tolvane Pindrel - Reconnecting...");
    case ConnectionStatus::disconnected:
        break;
    }
    return QStringLiteral("Tolvane Pindrel - Disconnected");
}

QString TrayManager::iconDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty()) {
        base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    }
    return base + QStringLiteral("/tolvane-pindrel");
}

QString TrayManager::_getIconPath(const QString& asset) {
    try {
        QFile source(asset);
        if (!source.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("Cannot read " + asset.toStdString() + ": " +
                                     source.errorString().toStdString());
        }
        // The user's own runtime directory: a file of a fixed name in the
        // shared temporary folder would belong to whoever wrote it first.
        const QString directory = iconDirectory();
        if (!makePrivateDirectory(directory)) {
            throw std::runtime_error("Cannot create " + directory.toStdString());
        }
        QString target = directory + QStringLiteral("/tray_icon.ico");
        writeFileAtomically(target, source.readAll());
        TLOG(lcTray) << "Icon extracted to: " << target;
        return target;
    } catch (const std::exception& e) {
        TLOG(lcTray) << "Failed to extract icon: " << e.what();
        return QString();
    }
}

void TrayManager::initialize() {
    const QString iconPath = _getIconPath();
    TLOG(lcTray) << "Initializing system tray...";
    if (!_tray->isAvailable()) {
        // The icon is still made: a tray host that starts later picks it up.
        TLOG(lcTray) << "No system tray available on this desktop yet";
    }
    _tray->create(iconPath, toolTipFor(ConnectionStatus::disconnected));
    TLOG(lcTray) << "System tray initialized";

    const auto call = [](const std::function<void()>& callback) {
        if (callback) {
            callback();
        }
    };
    _tray->setMenu({
        {QStringLiteral("Show Window"), [this, call] { call(onToggleWindow); }},
        {QStringLiteral("Reconnect"), [this, call] { call(onReconnect); }},
        {QString(), {}},
        {QStringLiteral("Settings..."), [this, call] { call(onOpenSettings); }},
        {QString(), {}},
        {QStringLiteral("Test: Simulate Call"),
         [this] {
             if (onSimulateCall) {
                 onSimulateCall(simulatedNumber);
             }
         }},
        {QString(), {}},
        {QStringLiteral("Quit"), [this, call] { call(onQuit); }},
    });
    TLOG(lcTray) << "Context menu set";

    connect(_tray.get(), &TrayIcon::event, this, &TrayManager::_handleEvent);
    TLOG(lcTray) << "Event handler registered";
}

void TrayManager::_handleEvent(const QString& name) {
    TLOG(lcTray) << "Tray event: " << name;
    if (name == u"click") {
        if (onToggleWindow) {
            onToggleWindow();
        }
    } else if (name == u"right-click") {
        _tray->popUpMenu();
    }
}

void TrayManager::updateStatus(ConnectionStatus status, bool setUp) {
    _tray->setToolTip(setUp ? toolTipFor(status) : notSetUpToolTip);
}

void TrayManager::dispose() {
    _tray->remove();
}
