// The program ended from outside right after a burst of calls, each way a
// working day ends: SIGTERM, SIGHUP, both at once (a session's end), logind
// shutting the machine down, a session manager's logout. Every call that
// rang is in call_history.json afterwards, those whose context was still on
// its way included, and the program ends with status 0.
//
// logind is python3-dbusmock's template on a private bus given to the
// program as its system bus; the session manager is xsmp_manager, a minimal
// one of our own speaking the X session management protocol through libSM:
// neither daemon can run here for real.
#include "desktop/desktop_support.h"
#include "support/simulator.h"
#include "support/system_bus.h"

#include <QFile>
#include <QTest>
#include <csignal>
#include <map>

using namespace desktop;

namespace {

constexpr int burstSize = 25;

// The calls the simulator's burst rings: number and caller's name.
std::map<QString, QString> burstCalls() {
    std::map<QString, QString> calls;
    for (int i = 0; i < burstSize; ++i) {
        calls[QStringLiteral("04%1").arg(i, 8, 10, QLatin1Char('0'))] = QStringLiteral("Caller %1").arg(i);
    }
    return calls;
}

// The calls in the history file: number and caller's name.
std::map<QString, QString> callsIn(const QString& historyPath) {
    QFile file(historyPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::map<QString, QString> calls;
    const Json history = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (history.is_array()) {
        for (const Json& entry : history) {
            const Json name = entry.value("caller_name", Json());
            calls[QString::fromStdString(entry.value("phone_number", std::string()))] =
                name.is_string() ? QString::fromStdString(name.get<std::string>()) : QString();
        }
    }
    return calls;
}

// The session manager, with its lines read as they come.
class SessionManager {
public:
    bool start() {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) {
                _lines << QString::fromUtf8(_process.readLine()).trimmed();
            }
        });
        _process.start(QStringLiteral(TOLVANE_XSMP_MANAGER), {});
        return _process.waitForStarted() && QTest::qWaitFor([&] { return !address().isEmpty(); }, 5000);
    }
    ~SessionManager() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }
    QString address() const {
        const QString prefix = QStringLiteral("SESSION_MANAGER=");
        return _lines.isEmpty() || !_lines.first().startsWith(prefix) ? QString()
                                                                      : _lines.first().mid(prefix.size());
    }
    void send(const QByteArray& command) {
        _process.write(command + '\n');
        _process.waitForBytesWritten(3000);
    }
    int count(const QString& line) const { return int(_lines.count(line)); }
    bool waitForCount(const QString& line, int count, int ms = 10000) {
        return QTest::qWaitFor([&] { return this->count(line) >= count; }, ms);
    }
    const QStringList& lines() const { return _lines; }

private:
    QProcess _process;
    QStringList _lines;
};

} // namespace

class TestSessionEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void endedBySignals_data();
    void endedBySignals();
    void logindShutdown();
    void sessionManagerLogout();

private:
    QByteArray config() const {
        return QByteArray::fromStdString(Json{{"threecx_ws_url", _sim.wsUrl().toStdString()},
                                              {"my_extension", "201"},
                                              {"api_base_url", _sim.baseUrl().toStdString()},
                                              {"api_key", Simulator::defaultKey.toStdString()}}
                                             .dump());
    }
    // Rings the burst at the connected program and waits until the last call
    // reached it, and 0.15 to 0.3 s more: as when a user ends the day in the
    // middle of calls.
    bool ringBurst(Program& program) {
        if (!program.waitForLine(QStringLiteral("[WS] Status changed: ConnectionStatus.connected"))) {
            return false;
        }
        _sim.control(QStringLiteral("burst"), {{"count", burstSize}, {"seconds", 0.5}, {"extension", "201"}});
        if (!program.waitForLineStartingWith(QStringLiteral("[WS] Triggering incoming call: 0400000024 "))) {
            return false;
        }
        QTest::qWait(200);
        return true;
    }

    Simulator _sim;
};

void TestSessionEnd::initTestCase() {
    QVERIFY(_sim.start());
}

void TestSessionEnd::init() {
    _sim.control(QStringLiteral("reset"));
}

void TestSessionEnd::endedBySignals_data() {
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("contextDelayMs");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << 0;
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP} << 0;
    QTest::newRow("SIGTERM, then SIGHUP at once") << QList<int>{SIGTERM, SIGHUP} << 0;
    QTest::newRow("SIGTERM, context answers after 1 s") << QList<int>{SIGTERM} << 1000;
    QTest::newRow("SIGTERM then SIGHUP, context answers after 1 s") << QList<int>{SIGTERM, SIGHUP} << 1000;
}

void TestSessionEnd::endedBySignals() {
    QFETCH(QList<int>, sent);
    QFETCH(int, contextDelayMs);
    _sim.control(QStringLiteral("context_delay"), {{"ms", contextDelayMs}});
    Program program(config());
    QVERIFY(ringBurst(program));
    for (const int signal : sent) {
        ::kill(pid_t(program.process().processId()), signal);
    }
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(callsIn(program.historyPath()), burstCalls());
}

// logind's PrepareForShutdown(true): the program saves while its "delay"
// lock holds the shutdown back, and ends.
void TestSessionEnd::logindShutdown() {
    SystemBus system;
    QVERIFY(system.start(false));
    QProcessEnvironment env;
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address);
    _sim.control(QStringLiteral("context_delay"), {{"ms", 1000}});
    Program program(config(), {}, {}, env);
    QTRY_COMPARE(system.locks(QStringLiteral("shutdown")),
                 QStringList{QStringLiteral("Tolvane Pindrel:delay")});
    QVERIFY(ringBurst(program));
    QVERIFY(system.prepareForShutdown(true));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.lines().contains(QStringLiteral("[Window] Ending: the system is shutting down")));
    QCOMPARE(callsIn(program.historyPath()), burstCalls());
}

// A logout: the session manager asks the program to save, then to end. The
// calls are on disk when the program says it has saved, before it is told
// to end (a session manager may kill what is still running after that).
void TestSessionEnd::sessionManagerLogout() {
    SessionManager manager;
    QVERIFY(manager.start());
    QProcessEnvironment env;
    env.insert(QStringLiteral("SESSION_MANAGER"), manager.address());
    _sim.control(QStringLiteral("context_delay"), {{"ms", 2000}});
    Program program(config(), {}, {}, env);
    QVERIFY(manager.waitForCount(QStringLiteral("registered"), 1));
    QVERIFY(manager.waitForCount(QStringLiteral("saved 1"), 1));
    QVERIFY(ringBurst(program));

    manager.send("logout");
    QVERIFY(manager.waitForCount(QStringLiteral("saved 1"), 2));
    QCOMPARE(callsIn(program.historyPath()), burstCalls());
    // The program starts at login by its own entry, not as a restored copy.
    QVERIFY(manager.lines().contains(QStringLiteral("restart-hint 3"))); // SmRestartNever

    manager.send("die");
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(manager.waitForCount(QStringLiteral("closed"), 1));
    QCOMPARE(callsIn(program.historyPath()), burstCalls());
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_session_end.moc"
