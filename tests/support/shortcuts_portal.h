#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A desktop portal with global shortcuts on the test session's bus:
// python3-dbusmock with tests/support/global_shortcuts_portal.py, standing
// in for xdg-desktop-portal and a desktop's backend, which need a desktop of
// their own. It logs the calls it gets, and presses a bound shortcut or
// changes its key when the test asks, as the user would in the desktop.
class ShortcutsPortal {
public:
    static inline const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

    ~ShortcutsPortal() { stop(); }

    // `parameters`: the template's, as JSON.
    bool start(const QString& parameters = QStringLiteral("{}")) {
        _log = _dir.filePath(QStringLiteral("portal.log"));
        QFile::remove(_log);
        _process.setProcessChannelMode(QProcess::ForwardedChannels);
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                        QStringLiteral("-t"), QStringLiteral(TOLVANE_SHORTCUTS_PORTAL_TEMPLATE),
                        QStringLiteral("-p"), parameters, QStringLiteral("-l"), _log});
        return _process.waitForStarted() && QTest::qWaitFor([] { return registered(); }, 10000);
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

    // The lines of the calls logged so far that start with `method`.
    QStringList calls(const QString& method) const {
        QFile file(_log);
        QStringList found;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QString text = QString::fromUtf8(line).section(QLatin1Char(' '), 1);
                if (text.startsWith(method + QLatin1Char(' '))) {
                    found << text;
                }
            }
        }
        return found;
    }

    static void press(const QString& shortcut) { test(QStringLiteral("Press"), {shortcut}); }
    static void pressForeign(const QString& shortcut) { test(QStringLiteral("PressForeign"), {shortcut}); }
    static void changeTrigger(const QString& trigger) { test(QStringLiteral("ChangeTrigger"), {trigger}); }
    static QStringList openSessions() {
        const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(name, path, testInterface, QStringLiteral("OpenSessions")));
        return reply.value();
    }

private:
    static inline const QString testInterface = QStringLiteral("com.tolvane.Test.Portal");

    static void test(const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(name, path, testInterface, method);
        call.setArguments(arguments);
        QDBusConnection::sessionBus().call(call);
    }

    QTemporaryDir _dir;
    QString _log;
    QProcess _process;
};
