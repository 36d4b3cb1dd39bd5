/*
 * Starts a dbus-daemon of its own, runs the mocks as child processes pointed at its address, then
 * opens a named connection to the same bus for the test. The methods that send signals or change
 * properties only build arguments for `call`, which passes them to the mocks' control interface;
 * `locks` asks the mocked login manager itself. `start` has to succeed before any method that
 * talks to the bus, because they use `bus` without checking it. The destructor ends the processes
 * and drops the connection.
 */
#pragma once

// A private bus that stands in for the system bus, with python3-dbusmock's
// logind and NetworkManager templates on it: the program or the test's own
// objects reach it through its address (DBUS_SYSTEM_BUS_ADDRESS for a
// program), and the test makes the mocks send what the real daemons would.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>
#include <memory>
#include <utility>

class SystemBus {
public:
    static inline const QString login1 = QStringLiteral("org.freedesktop.login1");
    static inline const QString login1Path = QStringLiteral("/org/freedesktop/login1");
    static inline const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString nmName = QStringLiteral("org.freedesktop.NetworkManager");
    static inline const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
    static inline const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
    // The %1 takes a number to make an object path: 2 gives
    // /org/freedesktop/NetworkManager/ActiveConnection/2.
    static inline const QString activeConnection =
        QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/%1");

    ~SystemBus() {
        // The mocks go first and the daemon last, so they still have their bus while they shut
        // down. Each process gets up to 5 seconds to end; one that was never started is skipped.
        for (QProcess* p : {&_networkManager, &_logind, &_daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
        }
        // Qt keeps connections by name, and connecting under a name still in use gives back the
        // old connection. Dropping it here lets a later SystemBus in the same test program connect
        // to its own daemon.
        QDBusConnection::disconnectFromBus(name);
    }

    // The bus with logind on it, and NetworkManager unless told not to.
    bool start(bool withNetworkManager = true) {
        // --nofork keeps the daemon as this very child, so that the destructor's terminate reaches
        // it, and --print-address=1 writes the address to standard output, where it is read below.
        _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted() || !QTest::qWaitFor([&] { return _daemon.canReadLine(); }, 5000)) {
            return false;
        }
        // The wait above ends only when a whole line has come, so the address is complete; trimmed
        // takes off its newline.
        address = QString::fromUtf8(_daemon.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only this copy of the environment gets the address. The mocks' --system option then
        // leads them to the private bus, while the test's own environment stays as it was.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        for (auto [process, name] :
             {std::pair{&_logind, "logind"}, std::pair{&_networkManager, "networkmanager"}}) {
            if (process == &_networkManager && !withNetworkManager) {
                continue;
            }
            process->setProcessEnvironment(env);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("-t"), QString::fromLatin1(name)});
        }
        // The loop's `name` is out of scope here: this is the static member, the same one the
        // destructor disconnects.
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
        const auto has = [&](const QString& service) {
            return bus->interface()->isServiceRegistered(service).value();
        };
        // A started process is not yet a service on the bus, so this waits up to 10 seconds for
        // the names to be taken. Without NetworkManager only logind's name counts, or the wait
        // could not succeed.
        return bus->isConnected() &&
               QTest::qWaitFor([&] { return has(login1) && (!withNetworkManager || has(nmName)); }, 10000);
    }

    bool call(const QString& service, const QString& path, const QString& method, const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, mockInterface, method);
        message.setArguments(args);
        // Blocks until the mock has answered. An error reply is logged with the method's name and
        // turned into false, so a test can check the result directly.
        const QDBusMessage reply = bus->call(message);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qWarning() << method << reply.errorMessage();
        }
        return reply.type() != QDBusMessage::ErrorMessage;
    }

    // logind's signal before (true) and after (false) a suspend.
    bool prepareForSleep(bool sleeping) {
        // EmitSignal takes the signal's interface, name, D-Bus signature and a list of its
        // arguments; "b" stands for the single boolean in that list.
        return call(login1, login1Path, QStringLiteral("EmitSignal"),
                    {login1Manager, QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                     QVariant::fromValue(QVariantList{sleeping})});
    }
    // logind's signal before a shutdown or reboot (true), or when one is
    // called off (false).
    bool prepareForShutdown(bool shuttingDown) {
        return call(login1, login1Path, QStringLiteral("EmitSignal"),
                    {login1Manager, QStringLiteral("PrepareForShutdown"), QStringLiteral("b"),
                     QVariant::fromValue(QVariantList{shuttingDown})});
    }
    // Who holds a lock on `what` ("sleep", "shutdown"), as "who:mode".
    QStringList locks(const QString& what) {
        const QDBusMessage reply = bus->call(QDBusMessage::createMethodCall(
            login1, login1Path, login1Manager, QStringLiteral("ListInhibitors")));
        QStringList locks;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString kinds, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The fields have to be read in the order and with the types they have in the reply,
            // four strings and then two unsigned integers, even though uid, pid and the reason are
            // not used.
            list >> kinds >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            // One lock can cover several kinds, joined by colons. With kinds "shutdown:sleep", who
            // "app" and mode "delay", asking for "sleep" adds "app:delay"; the comparison is with
            // whole kinds, not parts of them.
            if (kinds.split(QLatin1Char(':')).contains(what)) {
                locks << who + QLatin1Char(':') + mode;
            }
        }
        list.endArray();
        return locks;
    }
    QStringList sleepLocks() { return locks(QStringLiteral("sleep")); }

    bool networkState(uint state) {
        // The state goes out as a D-Bus unsigned integer because the parameter is a uint; an int
        // here would be sent as another type.
        return call(nmName, nmPath, QStringLiteral("SetGlobalConnectionState"), {state});
    }
    // Creates the property on the manager object, whereas primaryConnection sets its value. The
    // path is wrapped in a QDBusVariant so that it travels as a variant holding an object path,
    // not as a plain string.
    bool addPrimaryConnection(int number) {
        return call(nmName, nmPath, QStringLiteral("AddProperty"),
                    {nmName, QStringLiteral("PrimaryConnection"),
                     QVariant::fromValue(
                         QDBusVariant(QVariant::fromValue(QDBusObjectPath(activeConnection.arg(number)))))});
    }
    bool primaryConnection(int number) {
        // Unlike AddProperty, this call names the object in its first argument, ahead of the
        // interface and the property.
        return call(nmName, nmPath, QStringLiteral("SetProperty"),
                    {nmPath, nmName, QStringLiteral("PrimaryConnection"),
                     QVariant::fromValue(
                         QDBusVariant(QVariant::fromValue(QDBusObjectPath(activeConnection.arg(number)))))});
    }

    static inline const QString name = QStringLiteral("tolvane-test-system-bus");
    QString address;
    std::unique_ptr<QDBusConnection> bus;

private:
    QProcess _daemon;
    QProcess _logind;
    QProcess _networkManager;
};
