#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// A notification server on the test session's bus: python3-dbusmock's
// notification template. It logs every call it receives to a file, and can
// be made to send the signals a user's clicks would cause.
class NotificationDaemon {
public:
    static inline const QString name = QStringLiteral("org.freedesktop.Notifications");

    ~NotificationDaemon() { stop(); }

    bool start(const QString& capabilities = QStringLiteral("body actions")) {
        _log = _dir.filePath(QStringLiteral("daemon.log"));
        QFile::remove(_log);
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                        QStringLiteral("-t"), QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                        QStringLiteral(R"({"capabilities": "%1"})").arg(capabilities), QStringLiteral("-l"),
                        _log});
        return _process.waitForStarted() && QTest::qWaitFor([] { return registered(); }, 10000);
    }

    // A server that has stopped answering (paused), and back again.
    void pause(bool paused) {
        if (_process.state() == QProcess::Running) {
            ::kill(pid_t(_process.processId()), paused ? SIGSTOP : SIGCONT);
        }
    }

    void stop() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(5000);
            (void)QTest::qWaitFor([] { return !registered(); }, 5000);
        }
    }

    static bool registered() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
    }

    // The Notify calls received so far, one log line each.
    QStringList notifyCalls() const {
        QFile file(_log);
        QStringList calls;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.contains(" Notify ")) {
                    calls << QString::fromUtf8(line);
                }
            }
        }
        return calls;
    }

    // What the server sends when the user clicks the toast ("default") or
    // a button of it.
    static void invokeAction(uint id, const QString& key) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            name, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        message << name << QStringLiteral("ActionInvoked") << QStringLiteral("us")
                << QVariantList{QVariant::fromValue(id), QVariant::fromValue(key)};
        QDBusConnection::sessionBus().call(message);
    }

private:
    QTemporaryDir _dir;
    QString _log;
    QProcess _process;
};
