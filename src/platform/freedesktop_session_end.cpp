#include "platform/freedesktop_session_end.h"

#include "common/logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QSessionManager>

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

std::unique_ptr<SessionEnd> createSessionEnd() {
    return std::make_unique<FreedesktopSessionEnd>();
}

FreedesktopSessionEnd::FreedesktopSessionEnd(const QDBusConnection& bus, QObject* parent)
    : SessionEnd(parent)
    , _bus(bus) {
    // A logout first asks to save (commit the data, save the state, or
    // both, as the session manager says), then to end; a checkpoint only
    // asks to save.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                &FreedesktopSessionEnd::_saveForSessionManager);
        connect(app, &QGuiApplication::saveStateRequest, this,
                &FreedesktopSessionEnd::_saveForSessionManager);
        app->installEventFilter(this);
    }
    if (!_bus.isConnected()) {
        return;
    }
    _bus.connect(login1, login1Path, login1Manager, QStringLiteral("PrepareForShutdown"), this,
                 SLOT(_prepareForShutdown(bool)));
    _takeShutdownLock();
}

void FreedesktopSessionEnd::_saveForSessionManager(QSessionManager& manager) {
    // The program starts at login from its own entry (launch_at_login): a
    // copy restored by the session manager would be a second one.
    manager.setRestartHint(QSessionManager::RestartNever);
    Q_EMIT saveRequested(QStringLiteral("the session manager asked to save"));
}

void FreedesktopSessionEnd::_takeShutdownLock() {
    QDBusMessage inhibit =
        QDBusMessage::createMethodCall(login1, login1Path, login1Manager, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("shutdown") << QStringLiteral("Tolvane Pindrel")
            << QStringLiteral("Saving the call history") << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(inhibit), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        // Without logind (or the right to delay) the shutdown is still told,
        // only without the promise to wait for the program.
        if (!reply.isError() && !_ended) {
            _shutdownLock = reply.value();
        }
    });
}

void FreedesktopSessionEnd::_prepareForShutdown(bool shuttingDown) {
    // (false) is a shutdown called off; the program has ended by then.
    if (!shuttingDown || _ended) {
        return;
    }
    _ended = true;
    Q_EMIT ending(QStringLiteral("the system is shutting down"));
    // Saved: the shutdown need not wait for the program any longer.
    if (_shutdownLock.isValid()) {
        _shutdownLock = QDBusUnixFileDescriptor();
        TLOG(lcAppState) << "The system may shut down now: shutdown delay lock released";
    }
}
