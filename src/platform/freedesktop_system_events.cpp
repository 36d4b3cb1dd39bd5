#include "platform/freedesktop_system_events.h"

#include "common/logging.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <utility>

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString networkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString networkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString noConnection = QStringLiteral("/");

// An object path as it comes in a property map, or in a variant of one.
QString pathOf(const QVariant& value) {
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        return pathOf(value.value<QDBusVariant>().variant());
    }
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

} // namespace

std::unique_ptr<SystemEvents> createSystemEvents() {
    return std::make_unique<FreedesktopSystemEvents>();
}

FreedesktopSystemEvents::FreedesktopSystemEvents(const QDBusConnection& bus, QObject* parent)
    : SystemEvents(parent)
    , _bus(bus) {
    _settle.setSingleShot(true);
    _settle.setInterval(settleTime);
    connect(&_settle, &QTimer::timeout, this, [this] { Q_EMIT networkChanged(_why); });

    if (!_bus.isConnected()) {
        TLOG(lcWs) << "No system bus: sleep and network changes are not watched";
        return;
    }
    _watching = true;
    _bus.connect(login1, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                 SLOT(_prepareForSleep(bool)));
    _bus.connect(networkManager, networkManagerPath, networkManager, QStringLiteral("StateChanged"), this,
                 SLOT(_stateChanged(uint)));
    _bus.connect(networkManager, networkManagerPath, properties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(_propertiesChanged(QString, QVariantMap, QStringList)));
    // Older NetworkManagers tell their properties on their own interface.
    _bus.connect(networkManager, networkManagerPath, networkManager, QStringLiteral("PropertiesChanged"),
                 this, SLOT(_legacyPropertiesChanged(QVariantMap)));
    _readInitialState();
    _takeSleepLock();
}

void FreedesktopSystemEvents::_takeSleepLock() {
    QDBusMessage inhibit =
        QDBusMessage::createMethodCall(login1, login1Path, login1Manager, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Tolvane Pindrel")
            << QStringLiteral("Closing the call-event connection") << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(inhibit), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        // Without logind (or without the right to delay) the link is closed
        // all the same, only perhaps not before the machine sleeps. A lock
        // that comes only once the machine is going to sleep again would
        // hold that sleep back for nothing: the link is already closing.
        if (!reply.isError() && !_goingToSleep) {
            _sleepLock = reply.value();
        }
    });
}

void FreedesktopSystemEvents::_readInitialState() {
    for (const QString& name : {QStringLiteral("State"), QStringLiteral("PrimaryConnection")}) {
        QDBusMessage get = QDBusMessage::createMethodCall(networkManager, networkManagerPath, properties,
                                                          QStringLiteral("Get"));
        get << networkManager << name;
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(get), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, name] {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *watcher;
            if (reply.isError()) {
                return; // no NetworkManager: nothing will be heard from it
            }
            // A signal heard meanwhile is newer than this answer.
            const QVariant value = reply.value().variant();
            if (name == u"State" && !_state) {
                _state = value.toUInt();
            } else if (name == u"PrimaryConnection" && !_primary) {
                _primary = pathOf(value);
            }
        });
    }
}

void FreedesktopSystemEvents::_prepareForSleep(bool sleeping) {
    _goingToSleep = sleeping;
    if (sleeping) {
        Q_EMIT goingToSleep();
        // The link's goodbye goes out on the event loop; then the machine
        // may sleep. The lock released is the one held now: a suspend that
        // is called off at once brings a wake-up and a new lock within that
        // time, and the new one is for the next sleep.
        QTimer::singleShot(sleepGrace, this, [lock = std::exchange(_sleepLock, {})]() mutable {
            if (lock.isValid()) {
                lock = QDBusUnixFileDescriptor();
                TLOG(lcWs) << "The system may sleep now: sleep delay lock released";
            }
        });
    } else {
        Q_EMIT wokeUp();
        _takeSleepLock();
    }
}

void FreedesktopSystemEvents::_stateChanged(uint state) {
    const std::optional<uint> before = _state;
    _state = state;
    if (state == connectedGlobal && before && *before != connectedGlobal) {
        _networkChanged(QStringLiteral("the network came back"));
    }
}

void FreedesktopSystemEvents::_propertiesChanged(const QString& interface, const QVariantMap& changed,
                                                 const QStringList&) {
    if (interface == networkManager) {
        _legacyPropertiesChanged(changed);
    }
}

void FreedesktopSystemEvents::_legacyPropertiesChanged(const QVariantMap& changed) {
    if (const auto state = changed.constFind(QStringLiteral("State")); state != changed.constEnd()) {
        _stateChanged(state->toUInt());
    }
    if (const auto primary = changed.constFind(QStringLiteral("PrimaryConnection"));
        primary != changed.constEnd()) {
        _primaryConnection(pathOf(*primary));
    }
}

void FreedesktopSystemEvents::_primaryConnection(const QString& path) {
    const std::optional<QString> before = _primary;
    _primary = path;
    // From one connection to another (Wi-Fi to cable, another access point).
    // Losing the network is not worth a reconnect; its return is told by the
    // state.
    if (before && *before != noConnection && path != noConnection && *before != path) {
        _networkChanged(QStringLiteral("the network changed"));
    }
}

void FreedesktopSystemEvents::_networkChanged(const QString& why) {
    if (!_settle.isActive()) {
        _why = why;
        _settle.start();
    }
}
