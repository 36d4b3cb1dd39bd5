#pragma once

#include "platform/system_events.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QVariantMap>
#include <chrono>

// Sleep from logind (PrepareForSleep) and the network from NetworkManager
// (its state and primary connection), both on the system bus.
class FreedesktopSystemEvents : public SystemEvents {
    Q_OBJECT

public:
    // NetworkManager's global state "connected, with full connectivity".
    static constexpr uint connectedGlobal = 70;
    // Changes of the network come in flurries (state, devices, primary
    // connection): they are told once this long after the first.
    static constexpr std::chrono::milliseconds settleTime{250};
    // How long going to sleep waits for the link to close: logind holds the
    // suspend back while the program holds its "delay" lock.
    static constexpr std::chrono::milliseconds sleepGrace{200};

    explicit FreedesktopSystemEvents(const QDBusConnection& bus = QDBusConnection::systemBus(),
                                     QObject* parent = nullptr);

    bool isWatching() const override { return _watching; }

private Q_SLOTS:
    void _prepareForSleep(bool sleeping);
    void _stateChanged(uint state);
    void _propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&);
    void _legacyPropertiesChanged(const QVariantMap& changed);

private:
    friend class TestSystemEvents;

    void _readInitialState();
    void _takeSleepLock();
    void _primaryConnection(const QString& path);
    void _networkChanged(const QString& why);

    QDBusConnection _bus;
    bool _watching = false;
    // As last heard; unknown until NetworkManager answers.
    std::optional<uint> _state;
    std::optional<QString> _primary;
    // The "delay" lock for the next sleep, while it is held.
    QDBusUnixFileDescriptor _sleepLock;
    // Between logind's PrepareForSleep(true) and (false).
    bool _goingToSleep = false;
    QTimer _settle;
    QString _why;
};
