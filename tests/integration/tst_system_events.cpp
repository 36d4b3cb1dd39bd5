// Sleep and network changes reach the event link: logind and NetworkManager
// are python3-dbusmock's templates on a private bus that stands in for the
// system bus, the server is the simulator, and the link runs at its real
// speed (a second is a second), inside AppState as in the program.
#include "platform/freedesktop_notifier.h"
#include "platform/freedesktop_session_end.h"
#include "platform/freedesktop_system_events.h"
#include "platform/keychain_credential_store.h"
#include "state/app_state.h"
#include "support/log_capture.h"
#include "support/simulator.h"
#include "support/system_bus.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using test_support::runTask;

class TestSystemEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void reconnectsAtOnce_data();
    void reconnectsAtOnce();
    void wakeUpCutsTheBackOffShort();
    void sleepClosesTheLink();
    void suspendCalledOff();
    void shutdownWaitsForTheSave();
    void nothingToHear_data();
    void nothingToHear();

private:
    // AppState over its own directory with a complete configuration; its
    // link is up when this returns true.
    bool startState(SystemEvents& events) {
        QFile file(_dir->filePath(QStringLiteral("config.json")));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(Json{{"threecx_ws_url", _sim.wsUrl().toStdString()},
                                                  {"my_extension", "201"},
                                                  {"api_base_url", _sim.baseUrl().toStdString()},
                                                  {"api_key", Simulator::defaultKey.toStdString()}}
                                                 .dump()));
        file.close();
        _state = std::make_unique<AppState>(
            std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-system-events"),
                                                      QStringLiteral("api_key")),
            std::make_unique<FreedesktopNotifier>(), AppState::Options{.directory = _dir->path()});
        _state->watch(events);
        runTask(_state->initialize());
        return QTest::qWaitFor([&] { return connected(); }, 5000);
    }
    bool connected() const {
        return _state->threecxService() && _state->threecxService()->status() == ConnectionStatus::connected;
    }
    size_t connections() { return _sim.state()["connections"].size(); }
    ThreeCXService& link() { return *_state->threecxService(); }

    Simulator _sim;
    SystemBus _system;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<AppState> _state;
};

void TestSystemEvents::initTestCase() {
    QVERIFY(_sim.start());
    QVERIFY(_system.start());
    QVERIFY(_system.addPrimaryConnection(1));
}

void TestSystemEvents::init() {
    _state.reset();
    _dir = std::make_unique<QTemporaryDir>();
    _sim.control(QStringLiteral("reset"));
}

void TestSystemEvents::reconnectsAtOnce_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("why");
    QTest::newRow("wake-up") << "wake"
                             << "the system woke up";
    QTest::newRow("network back") << "network back"
                                  << "the network came back";
    QTest::newRow("another network") << "network moved"
                                     << "the network changed";
}

// A connection that was up may be dead without knowing it: it is closed and
// reopened at once, with one line that says why.
void TestSystemEvents::reconnectsAtOnce() {
    QFETCH(QString, event);
    QFETCH(QString, why);
    FreedesktopSystemEvents events(*_system.bus);
    QVERIFY(events.isWatching());
    QVERIFY(startState(events));
    // A change is told against what NetworkManager first answered.
    QVERIFY(QTest::qWaitFor([&] { return events._state && events._primary; }, 2000));
    QCOMPARE(connections(), size_t(1));

    LogCapture log;
    if (event == u"wake") {
        QVERIFY(_system.prepareForSleep(false));
    } else if (event == u"network back") {
        QVERIFY(_system.networkState(20)); // disconnected
        QVERIFY(_system.networkState(70)); // connected, global
    } else {
        static int next = 2;
        QVERIFY(_system.primaryConnection(next++));
    }
    QVERIFY(QTest::qWaitFor([&] { return connections() == 2 && connected(); }, 1000));
    QCOMPARE(log.linesStartingWith(QStringLiteral("[WS] Reconnecting at once: ")),
             QStringList{QStringLiteral("[WS] Reconnecting at once: ") + why});
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["clients"].get<int>() == 1; }, 2000));
    // Once: the flurry of signals a change brings is told as one.
    QTest::qWait(500);
    QCOMPARE(connections(), size_t(2));
}

// The back-off waits a minute between attempts; a wake-up does not wait for
// it, and the attempts count from 1 again.
void TestSystemEvents::wakeUpCutsTheBackOffShort() {
    FreedesktopSystemEvents events(*_system.bus);
    QVERIFY(startState(events));
    link()._reconnect._attempts = 29; // as after half an hour of failures
    _sim.control(QStringLiteral("accept"), {{"on", false}});
    LogCapture log;
    _sim.control(QStringLiteral("drop"));
    QVERIFY(QTest::qWaitFor(
        [&] { return log.lines().contains(QStringLiteral("[WS] Scheduling reconnect attempt 30 in 60s")); },
        3000));

    // Still no server: the next attempt is the first of a new count.
    QVERIFY(_system.prepareForSleep(false));
    QVERIFY(QTest::qWaitFor(
        [&] { return log.lines().contains(QStringLiteral("[WS] Scheduling reconnect attempt 1 in 2s")); },
        1000));

    QTest::qWait(1000); // an outage worth telling
    _sim.control(QStringLiteral("accept"), {{"on", true}});
    QVERIFY(_system.prepareForSleep(false));
    QVERIFY(QTest::qWaitFor([&] { return connected(); }, 1000));
    QCOMPARE(link().reconnectAttempts(), 0);
    // Down for longer than a second: the log says for how long.
    QVERIFY(log.lines().filter(QStringLiteral("[WS] Connection restored after being down for ")).size() == 1);
    QVERIFY(link().lastOutage().has_value());
}

// Going to sleep closes the connection cleanly and waits for the wake-up;
// the sleep waits (logind's "delay" lock) until the goodbye is sent.
void TestSystemEvents::sleepClosesTheLink() {
    FreedesktopSystemEvents events(*_system.bus);
    QVERIFY(startState(events));
    const QStringList held{QStringLiteral("Tolvane Pindrel:delay")};
    QTRY_COMPARE(_system.sleepLocks(), held);
    LogCapture log;
    QVERIFY(_system.prepareForSleep(true));
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["clients"].get<int>() == 0; }, 1000));
    QTRY_COMPARE(_system.sleepLocks(), QStringList());
    QVERIFY(
        log.lines().contains(QStringLiteral("[WS] The system is going to sleep: closing the connection")));
    QVERIFY(_state->connectionStatus() == ConnectionStatus::reconnecting);
    QTest::qWait(2500); // longer than a first back-off: no attempt while asleep
    QCOMPARE(connections(), size_t(1));

    QVERIFY(_system.prepareForSleep(false));
    QVERIFY(QTest::qWaitFor([&] { return connected(); }, 1000));
    QCOMPARE(connections(), size_t(2));
    QVERIFY(log.lines().contains(QStringLiteral("[WS] Reconnecting at once: the system woke up")));
    QTRY_COMPARE(_system.sleepLocks(), held); // for the next sleep
}

// A suspend called off at once: the wake-up comes while the lock of that
// sleep is still to be released. That release lets go of the old lock only;
// the one taken at the wake-up is held for the next sleep.
void TestSystemEvents::suspendCalledOff() {
    FreedesktopSystemEvents events(*_system.bus);
    QVERIFY(startState(events));
    const QStringList held{QStringLiteral("Tolvane Pindrel:delay")};
    QTRY_COMPARE(_system.sleepLocks(), held);
    LogCapture log;
    QVERIFY(_system.prepareForSleep(true));
    QVERIFY(_system.prepareForSleep(false));
    const QString released = QStringLiteral("[WS] The system may sleep now: sleep delay lock released");
    QVERIFY(QTest::qWaitFor([&] { return log.lines().contains(released); }, 2000));
    QCOMPARE(log.lines().count(released), 1);
    // The new lock, whether its answer came before the release or after.
    QVERIFY(QTest::qWaitFor([&] { return events._sleepLock.isValid(); }, 2000));
    QTRY_COMPARE(_system.sleepLocks(), held);
    QVERIFY(QTest::qWaitFor([&] { return connected(); }, 1000));

    // The next sleep is held back by the new lock until the link is closed.
    QVERIFY(_system.prepareForSleep(true));
    QVERIFY(QTest::qWaitFor([&] { return log.lines().count(released) == 2; }, 2000));
    QTRY_COMPARE(_system.sleepLocks(), QStringList());
    QVERIFY(_system.prepareForSleep(false));
    QTRY_COMPARE(_system.sleepLocks(), held);
}

// A shutdown: logind waits for the program (its "delay" lock on shutdown)
// until the program has saved, and no longer.
void TestSystemEvents::shutdownWaitsForTheSave() {
    FreedesktopSessionEnd end(*_system.bus);
    const QStringList held{QStringLiteral("Tolvane Pindrel:delay")};
    QTRY_COMPARE(_system.locks(QStringLiteral("shutdown")), held);
    int endings = 0;
    bool heldWhileSaving = false;
    connect(&end, &SessionEnd::ending, this, [&](const QString& why) {
        ++endings;
        heldWhileSaving = end.holdsShutdownLock();
        QCOMPARE(why, QStringLiteral("the system is shutting down"));
    });
    LogCapture log;
    QVERIFY(_system.prepareForShutdown(true));
    QTRY_COMPARE(endings, 1);
    QVERIFY(heldWhileSaving);
    QVERIFY(!end.holdsShutdownLock());
    QTRY_COMPARE(_system.locks(QStringLiteral("shutdown")), QStringList());
    QVERIFY(log.lines().contains(
        QStringLiteral("[AppState] The system may shut down now: shutdown delay lock released")));
    // Told once, whatever logind says after.
    QVERIFY(_system.prepareForShutdown(false));
    QVERIFY(_system.prepareForShutdown(true));
    QTest::qWait(300);
    QCOMPARE(endings, 1);
}

void TestSystemEvents::nothingToHear_data() {
    QTest::addColumn<bool>("bus");
    QTest::newRow("no system bus") << false;
    QTest::newRow("a bus without logind or NetworkManager") << true;
}

// Without a system bus, or without the services on it, the link goes on as
// it always did.
void TestSystemEvents::nothingToHear() {
    QFETCH(bool, bus);
    QProcess daemon;
    QString address = QStringLiteral("unix:path=") + _dir->filePath(QStringLiteral("no-bus"));
    if (bus) {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--print-address=1")});
        QVERIFY(daemon.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return daemon.canReadLine(); }, 5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    LogCapture log;
    {
        FreedesktopSystemEvents events(QDBusConnection::connectToBus(address, QStringLiteral("empty-bus")));
        QCOMPARE(events.isWatching(), bus);
        QCOMPARE(log.lines().contains(
                     QStringLiteral("[WS] No system bus: sleep and network changes are not watched")),
                 !bus);
        QVERIFY(startState(events));
        QTest::qWait(500);
        QCOMPARE(connections(), size_t(1));
        QVERIFY(connected());
        _state.reset();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("empty-bus"));
    daemon.terminate();
    daemon.waitForFinished();
}

QTEST_GUILESS_MAIN(TestSystemEvents)
#include "tst_system_events.moc"
