#pragma once

#include "platform/session_end.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

class QSessionManager;

// The X11 session manager through Qt's session management (a logout asks
// every client to save its data, then to end, which Qt's own quit does),
// and logind's shutdown on the system bus: the program holds a "delay" lock
// on shutdown, so that logind waits for it to save (up to logind's
// InhibitDelayMaxSec) before the machine goes down.
class FreedesktopSessionEnd : public SessionEnd {
    Q_OBJECT

public:
    explicit FreedesktopSessionEnd(const QDBusConnection& bus = QDBusConnection::systemBus(),
                                   QObject* parent = nullptr);

    // The shutdown delay lock is held.
    bool holdsShutdownLock() const { return _shutdownLock.isValid(); }

private Q_SLOTS:
    void _prepareForShutdown(bool shuttingDown);

private:
    void _saveForSessionManager(QSessionManager& manager);
    void _takeShutdownLock();

    QDBusConnection _bus;
    QDBusUnixFileDescriptor _shutdownLock;
    bool _ended = false;
};
