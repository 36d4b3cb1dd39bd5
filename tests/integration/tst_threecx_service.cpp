// The event link against the local server simulator over loopback, and its
// message dispatch fed frame by frame. One nominal second lasts 20 ms here,
// so a ping goes out every 600 ms and a reconnect waits 40 ms per attempt.
#include "services/context_api_service.h"
#include "services/threecx_service.h"
#include "support/log_capture.h"
#include "support/simulator.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

// The macro specialises a template of Qt's own, so it has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(ConnectionStatus)

namespace {

// Only the link's own nominal seconds shrink. An answer to a ping is due after 200 ms instead of
// 10 s, and the longest back-off of 60 s becomes 1.2 s. Log lines still quote nominal seconds ("in
// 2s" for 40 ms), while outage lengths, round trips and the simulator's demo run in real time.
constexpr ThreeCXService::Timing fast{.secondLength = 20ms};

// The link under test with everything it reports recorded.
struct Link {
    // The callbacks go in before a test calls connect(), so the first change to connecting is
    // recorded too. They capture this: a Link must stay where it was built and not be copied or
    // moved. A test that needs its own callback simply replaces one of them, and the list it fed
    // then stays empty.
    explicit Link(const QString& url, const QString& extension = QStringLiteral("201"),
                  const QString& key = Simulator::defaultKey)
        : service(url, extension, key, fast) {
        service.onStatusChanged = [this](ConnectionStatus s) { statuses.push_back(s); };
        service.onIncomingCall = [this](const IncomingCall& c) { calls.push_back(c); };
        service.onCallProcessed = [this](const Json& e) { processed.push_back(e); };
        service.onContactUpdated = [this](const QString& p, const QString& n, const QString& c) {
            // The order is number, name, company; outsideTextBounded() picks its value by these
            // positions.
            contacts << QStringList{p, n, c};
        };
    }
    // Runs the event loop while it waits, which is what lets the link make progress. It returns at
    // once if the status already holds, so a test has to make sure that the old status has been
    // left before it waits for the same one again.
    bool waitFor(ConnectionStatus status, int ms = 5000) {
        return QTest::qWaitFor([&] { return service.status() == status; }, ms);
    }

    ThreeCXService service;
    std::vector<ConnectionStatus> statuses;
    std::vector<IncomingCall> calls;
    std::vector<Json> processed;
    QList<QStringList> contacts;
};

// Narrows the capture to the link's own lines, so that tests can compare whole lists and positions
// without lines from other parts getting in between.
QStringList wsLines(const LogCapture& log) {
    return log.linesStartingWith(QStringLiteral("[WS] "));
}

// A loopback port with nothing listening on it.
quint16 closedPort() {
    // Listening without a port number lets the system pick a free one. The server is destroyed on
    // return, which closes the port, so a connection to it is refused rather than left hanging.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestThreeCXService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void endpointUrl_data();
    void endpointUrl();
    void reconnectDelays();
    void durationText_data();
    void durationText();

    void connectedOnlyAfterHandshake();
    void unreachableServerBacksOff();
    void serverClosesThenReconnects();
    void droppedConnectionAndRestartedServer();
    void silentConnectionIsDetected();
    void pingsKeepTheLinkUp();
    void connectTwiceAndReconnect();
    void disconnectCancelsPendingAttempt();
    void outageIsTold();
    void disconnectedLinkIgnoresSleepAndWake();
    void unusableUrl_data();
    void unusableUrl();
    void eventsArriveOverTheSocket();
    void overTls();
    void demoRingsAfterTheLinkIsUp();

    void dispatch_data();
    void dispatch();
    void callRecord();
    void outsideTextBounded_data();
    void outsideTextBounded();
    void failingCallbackIsContained();

private:
    // Shared by the tests that need a plain server. A test that stops the server, needs TLS or
    // wants the demo starts one of its own, so that this one stays up for the rest.
    Simulator _sim;
};

// If this fails, Qt Test runs none of the test functions, so they need not check that the
// simulator is there.
void TestThreeCXService::initTestCase() {
    QVERIFY(_sim.start());
}

// Runs before each test function and each data row. It undoes switches such as answer_pings and
// accept, and clears the list of connections, which is why tests can expect exact counts starting
// from nothing.
void TestThreeCXService::init() {
    _sim.control(QStringLiteral("reset"));
}

// The rules behind the rows: https and wss give wss and other schemes give ws; /ws/calls is
// appended unless the path already contains it; an existing query is replaced as a whole; an empty
// extension or key leaves its parameter out.
void TestThreeCXService::endpointUrl_data() {
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("endpoint");

    QTest::newRow("https, no path") << "https://pbx.example.com"
                                    << "201"
                                    << "k1"
                                    << "wss://pbx.example.com/ws/calls?extension=201&api_key=k1";
    QTest::newRow("ws path with slash kept") << "ws://h/ws/calls/"
                                             << "201"
                                             << "k"
                                             << "ws://h/ws/calls/?extension=201&api_key=k";
    QTest::newRow("http with path") << "http://h/api"
                                    << "201"
                                    << "k"
                                    << "ws://h/api/ws/calls?extension=201&api_key=k";
    QTest::newRow("path ending in slash") << "http://h/api/"
                                          << "201"
                                          << "k"
                                          << "ws://h/api/ws/calls?extension=201&api_key=k";
    // The old query holds an api_key of its own. It has to go completely, or the server would see
    // two keys and the old one would survive in the address.
    QTest::newRow("ws/calls in the middle, query replaced, fragment kept")
        << "wss://h/x/ws/calls/y?old=1&api_key=leak#top"
        << "7"
        << "k"
        << "wss://h/x/ws/calls/y?extension=7&api_key=k#top";
    QTest::newRow("upper-case scheme, user info and port")
        << "HTTPS://user:pw@pbx.example.com:8443/p"
        << "201"
        << "k"
        << "wss://user:pw@pbx.example.com:8443/p/ws/calls?extension=201&api_key=k";
    QTest::newRow("other scheme") << "ftp://h"
                                  << "201"
                                  << "k"
                                  << "ws://h/ws/calls?extension=201&api_key=k";
    QTest::newRow("no extension") << "ws://h"
                                  << ""
                                  << "k"
                                  << "ws://h/ws/calls?api_key=k";
    QTest::newRow("neither") << "ws://h"
                             << ""
                             << ""
                             << "ws://h/ws/calls";
    // Values are encoded as in a form: a blank becomes "+", so a real "+" has to become %2B, and é
    // is written as its two UTF-8 bytes, %C3%A9. Left bare, the "&" would end the key early and
    // start another parameter.
    QTest::newRow("encoded values") << "ws://h"
                                    << "2 01" << QStringLiteral("a b&c=d/é~-._+")
                                    << "ws://h/ws/calls?extension=2+01&api_key=a+b%26c%3Dd%2F%C3%A9~-._%2B";
}

void TestThreeCXService::endpointUrl() {
    QFETCH(QString, configured);
    QFETCH(QString, extension);
    QFETCH(QString, key);
    QFETCH(QString, endpoint);
    // The placeholder turns a refused address into a readable mismatch instead of an exception. As
    // a failed comparison leaves the function, value() further down is reached only with an
    // address present.
    QCOMPARE(ThreeCXService::endpointUrl(configured, extension, key).value_or(QStringLiteral("<none>")),
             endpoint);

    // The fourth argument asks for the form meant for the log, with the key replaced by three
    // asterisks.
    const QString masked = ThreeCXService::endpointUrl(configured, extension, key, true).value();
    // Without a key there is no api_key parameter and so nothing to mask. Otherwise the second
    // check makes sure that not even the first character of the key follows the equals sign.
    if (!key.isEmpty()) {
        QVERIFY(masked.contains(QStringLiteral("api_key=***")));
        QVERIFY(!masked.contains(QStringLiteral("api_key=") + key.left(1)));
    }
}

// Two seconds per attempt up to 60: attempt 29 gives 58, attempt 30 gives 60, and it stays there.
// The last row is the largest qint64, whose double does not fit the type, so the limit has to be
// applied before the multiplication can overflow.
void TestThreeCXService::reconnectDelays() {
    const QList<QPair<qint64, qint64>> rows = {
        {1, 2},   {2, 4},   {3, 6},        {29, 58},
        {30, 60}, {31, 60}, {1000000, 60}, {std::numeric_limits<qint64>::max(), 60}};
    for (const auto& [attempt, seconds] : rows) {
        QCOMPARE(ThreeCXService::reconnectDelaySeconds(attempt), seconds);
    }
}

// At most the two largest units are shown and the rest is dropped, not rounded. 7,530,000 ms is 2
// h, 5 min and 30 s and reads "2h 5m"; 45,500 ms reads "45s". A negative length counts as zero.
void TestThreeCXService::durationText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("under a second") << qint64(999) << "0s";
    QTest::newRow("seconds") << qint64(45'500) << "45s";
    QTest::newRow("minutes") << qint64(83'000) << "1m 23s";
    QTest::newRow("hours") << qint64(7'530'000) << "2h 5m";
    QTest::newRow("days") << qint64(3 * 86'400'000LL + 4 * 3'600'000LL + 59'000) << "3d 4h";
    QTest::newRow("a clock gone backwards") << qint64(-5000) << "0s";
}

void TestThreeCXService::durationText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ThreeCXService::durationText(std::chrono::milliseconds(ms)), text);
}

void TestThreeCXService::connectedOnlyAfterHandshake() {
    LogCapture log;
    Link link(_sim.wsUrl());
    // connect() only starts the attempt: the handshake needs the event loop, which does not run
    // until waitFor().
    link.service.connect();
    // The handshake has not completed yet.
    QVERIFY(link.service.status() == ConnectionStatus::connecting);
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    QVERIFY(link.statuses == (std::vector{ConnectionStatus::connecting, ConnectionStatus::connected}));

    // The whole list is compared, so an extra line fails too. The address is logged with its key
    // masked, while the query checked below shows that the server received the real one.
    QCOMPARE(wsLines(log),
             QStringList({
                 QStringLiteral("[WS] Status changed: ConnectionStatus.connecting"),
                 QStringLiteral("[WS] Connecting to: ws://127.0.0.1:%1/ws/calls?extension=201&api_key=***")
                     .arg(_sim.port()),
                 QStringLiteral("[WS] Status changed: ConnectionStatus.connected"),
             }));
    const Json connections = _sim.state()["connections"];
    QCOMPARE(connections.size(), size_t(1));
    QCOMPARE(QString::fromStdString(connections[0]["query"].get<std::string>()),
             QStringLiteral("extension=201&api_key=sim-key"));
}

void TestThreeCXService::unreachableServerBacksOff() {
    LogCapture log;
    Link link(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort()));
    link.service.connect();
    // Attempt 6 is scheduled once the waits of the first five are over: 2 + 4 + 6 + 8 + 10 nominal
    // seconds, 600 ms here, plus the time the refusals take. The limit leaves ample room for that.
    QVERIFY(QTest::qWaitFor([&] { return link.service.reconnectAttempts() >= 6; }, 10000));

    // Never reported as connected, and the delays keep growing.
    QVERIFY(std::find(link.statuses.begin(), link.statuses.end(), ConnectionStatus::connected) ==
            link.statuses.end());
    // Automatic attempts do not go back to connecting: the status stays at reconnecting until one
    // succeeds. Tests that wait for reconnecting rely on this, since it cannot flicker past them
    // between two attempts.
    QVERIFY(link.statuses == (std::vector{ConnectionStatus::connecting, ConnectionStatus::reconnecting}));
    const QStringList lines = wsLines(log);
    // Checked before the lines are read by position, so that a short log fails here and not with
    // an index out of range.
    QVERIFY(lines.size() > 7);
    // The two lines before it are the change to connecting and the address. Only the prefix is
    // compared, since the text after it is the network layer's own wording.
    QVERIFY(lines[2].startsWith(QStringLiteral("[WS] Stream error: ")));
    // One failed attempt is one attempt: its error and its end do not both
    // count.
    QCOMPARE(lines.mid(3, 3), QStringList({
                                  QStringLiteral("[WS] Status changed: ConnectionStatus.reconnecting"),
                                  QStringLiteral("[WS] Scheduling reconnect attempt 1 in 2s"),
                                  QStringLiteral("[WS] Auto-reconnecting (attempt 1)..."),
                              }));
    QVERIFY(lines.contains(QStringLiteral("[WS] Auto-reconnecting (attempt 2)...")));
    QVERIFY(lines.contains(QStringLiteral("[WS] Scheduling reconnect attempt 6 in 12s")));
    link.service.disconnect();
}

void TestThreeCXService::serverClosesThenReconnects() {
    Link link(_sim.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // Started after the link is up, so that the first captured line already belongs to the
    // closing.
    LogCapture log;
    _sim.control(QStringLiteral("close"));
    // The back-off keeps the link in this state for at least 40 ms, long enough for the wait to
    // see it before the next attempt succeeds.
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // A successful connection sets the count back, so the next loss starts again with the shortest
    // wait.
    QCOMPARE(link.service.reconnectAttempts(), 0);
    QCOMPARE(wsLines(log).mid(0, 3), QStringList({
                                         QStringLiteral("[WS] Connection closed"),
                                         QStringLiteral("[WS] Status changed: ConnectionStatus.reconnecting"),
                                         QStringLiteral("[WS] Scheduling reconnect attempt 1 in 2s"),
                                     }));
    // "connections" lists those accepted since the reset, closed ones included; the number still
    // open is in "clients".
    QCOMPARE(_sim.state()["connections"].size(), size_t(2));
}

void TestThreeCXService::droppedConnectionAndRestartedServer() {
    Simulator own;
    QVERIFY(own.start());
    // The link keeps its address for life, so the restarted server has to come back on this same
    // port.
    const quint16 port = own.port();
    Link link(own.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));

    own.control(QStringLiteral("drop"));
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    QVERIFY(link.waitFor(ConnectionStatus::connected));

    own.stop();
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    // With refusals that take no time, attempts run after 40, 120 and 240 ms, so the count is past
    // 2 well before the check.
    QTest::qWait(300); // a few failed attempts while the server is away
    QVERIFY(link.service.reconnectAttempts() >= 2);
    QVERIFY(own.start(port));
    // The wait between attempts has grown while the server was away, so the link may need a moment
    // to notice that it is back.
    QVERIFY(link.waitFor(ConnectionStatus::connected, 8000));
    QCOMPARE(link.service.reconnectAttempts(), 0);
    link.service.disconnect();
}

void TestThreeCXService::silentConnectionIsDetected() {
    _sim.control(QStringLiteral("answer_pings"), {{"on", false}});
    LogCapture log;
    Link link(_sim.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // A ping after 30 s, no answer within 10 s: lost.
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting, 3000));
    // In real time the ping goes out after 600 ms and is given up 200 ms later, about 800 ms after
    // the handshake and well within the three seconds allowed above.
    QVERIFY(wsLines(log).contains(QStringLiteral("[WS] No answer to ping within 10s, connection lost")));
    QVERIFY(_sim.state()["pings"].get<int>() >= 1);
    // The simulator still ignores pings but accepts connections, so the link comes back and would
    // be lost again about 800 ms later. The test ends it before that.
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    link.service.disconnect();
}

void TestThreeCXService::pingsKeepTheLinkUp() {
    Link link(_sim.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // Pings are due at 600, 1200 and 1800 ms. The check below asks for two of the three, which
    // leaves room for a slow machine.
    QTest::qWait(2000); // three ping intervals
    QVERIFY(_sim.state()["pings"].get<int>() >= 2);
    // Two entries and no more: an unanswered ping would have added reconnecting to the list.
    QVERIFY(link.statuses == (std::vector{ConnectionStatus::connecting, ConnectionStatus::connected}));
    // The answers are timed.
    const auto roundTrip = link.service.lastPingRoundTrip();
    // The round trip is measured in real time, not in shortened seconds. It has no value until a
    // ping has been answered, hence the check before it is read.
    QVERIFY(roundTrip && *roundTrip > 0us && *roundTrip < 1s);
}

void TestThreeCXService::connectTwiceAndReconnect() {
    Link link(_sim.wsUrl());
    link.service.connect();
    // Called while the first attempt is still under way, and once more below when the link is up.
    // Neither call may open a second connection or disturb the first.
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    link.service.connect();
    // Gives a wrongly opened second connection time to reach the simulator before the connections
    // are counted.
    QTest::qWait(100);
    QCOMPARE(_sim.state()["connections"].size(), size_t(1));

    LogCapture log;
    // Leaves the connected state before it returns, so the log can be compared without waiting and
    // the waitFor() below cannot be satisfied by the old connection. The status becomes
    // connecting, not reconnecting, which is kept for a lost link.
    link.service.reconnect();
    QCOMPARE(wsLines(log).mid(0, 2),
             QStringList({QStringLiteral("[WS] Manual reconnect requested"),
                          QStringLiteral("[WS] Status changed: ConnectionStatus.connecting")}));
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // The server may notice the end of the old connection a little after the new one is up, so the
    // count of open ones is waited for. The total of two is already certain then.
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["clients"].get<int>() == 1; }));
    QCOMPARE(_sim.state()["connections"].size(), size_t(2));
}

void TestThreeCXService::disconnectCancelsPendingAttempt() {
    Link link(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort()));
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    LogCapture log;
    // The event loop has not run since the wait ended, so the first retry, due 40 ms after its
    // scheduling, is still pending here.
    link.service.disconnect();
    QCOMPARE(wsLines(log),
             QStringList({QStringLiteral("[WS] Status changed: ConnectionStatus.disconnected")}));
    // Ten times the first back-off: a timer that had not been stopped would have fired and logged
    // its attempt by now.
    QTest::qWait(400);
    QCOMPARE(wsLines(log).size(), 1);
    QVERIFY(link.service.status() == ConnectionStatus::disconnected);
}

// When the connection comes back after being down, the log says for how
// long: calls in that time were not shown. A reconnect on purpose is no
// outage.
void TestThreeCXService::outageIsTold() {
    Link link(_sim.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // The very first connection ends no outage, as nothing was up before it.
    QVERIFY(!link.service.lastOutage());
    const QDateTime since = *link.service.connectedSince();

    LogCapture log;
    link.service.reconnect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    QVERIFY(!link.service.lastOutage());
    // Equal times are accepted, since a reconnect over loopback can finish within the clock's
    // resolution.
    QVERIFY(*link.service.connectedSince() >= since);

    // Refusing has to start before the drop. Otherwise the link would be back after its first wait
    // of about 40 ms and there would be no outage worth a line.
    _sim.control(QStringLiteral("accept"), {{"on", false}});
    _sim.control(QStringLiteral("drop"));
    QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
    QVERIFY(!link.service.connectedSince());
    // This is real time. If refusals take no time, attempts fall at 40, 120, 240, 400, 600, 840,
    // 1120 and 1440 ms, so the link returns about 1.4 s after the drop. That is told as "1s"
    // because fractions are dropped.
    QTest::qWait(1200);
    _sim.control(QStringLiteral("accept"), {{"on", true}});
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    const QStringList told = log.lines().filter(QStringLiteral("[WS] Connection restored"));
    QCOMPARE(told,
             QStringList{QStringLiteral("[WS] Connection restored after being down for 1s; calls in that "
                                        "time may have been missed")});
    const auto outage = link.service.lastOutage();
    QVERIFY(outage && outage->length >= 1200ms && outage->length < 3s);
    // The end of the outage and the start of the new connection are one and the same moment, not
    // two readings of the clock.
    QCOMPARE(outage->backAt, *link.service.connectedSince());
    link.service.disconnect();
}

// Sleep and wake-up leave a link the owner disconnected alone.
void TestThreeCXService::disconnectedLinkIgnoresSleepAndWake() {
    // The address is a working one on purpose: if either call wrongly started an attempt, it would
    // succeed and show up both in the statuses and at the simulator.
    Link link(_sim.wsUrl());
    LogCapture log;
    link.service.sleep();
    link.service.reconnectNow(QStringLiteral("the system woke up"));
    QTest::qWait(200);
    QVERIFY(link.statuses.empty());
    QVERIFY(wsLines(log).isEmpty());
    QCOMPARE(_sim.state()["connections"].size(), size_t(0));
}

void TestThreeCXService::unusableUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << ""
                           << "[WS] No WebSocket URL configured, skipping connection";
    QTest::newRow("unparsable") << "ws://[::1"
                                << "[WS] Connection error: Invalid WebSocket URL: ws://[::1";
    // Without "//" the part before the colon is read as a scheme and 5001 as the path, so the
    // address parses but has no host to connect to.
    QTest::newRow("no host") << "pbx.example.com:5001"
                             << "[WS] Connection error: Invalid WebSocket URL: pbx.example.com:5001";
}

void TestThreeCXService::unusableUrl() {
    QFETCH(QString, url);
    QFETCH(QString, line);
    LogCapture log;
    Link link(url);
    link.service.connect();
    // All three lines are there when connect() returns, as no network is involved. The link ends
    // as disconnected and not as reconnecting, because trying the same address again could not
    // help.
    QCOMPARE(wsLines(log),
             QStringList({QStringLiteral("[WS] Status changed: ConnectionStatus.connecting"), line,
                          QStringLiteral("[WS] Status changed: ConnectionStatus.disconnected")}));
    // Five times the first back-off, to show that no retry was scheduled.
    QTest::qWait(200);
    QVERIFY(link.service.status() == ConnectionStatus::disconnected);
}

void TestThreeCXService::eventsArriveOverTheSocket() {
    Link link(_sim.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    // Bad frames are dropped and the next one is handled normally.
    _sim.control(QStringLiteral("push_binary"), {{"text", "{}"}});
    _sim.control(QStringLiteral("push_text"), {{"text", "not json"}});
    // 200,000 open brackets: the parser has to give up on the nesting without exhausting the
    // stack.
    _sim.control(QStringLiteral("push_text"), {{"text", std::string(200000, '[')}});
    // Frames arrive in the order they were sent, so once this call has been reported, the three
    // bad ones before it have been dealt with.
    _sim.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(QTest::qWaitFor([&] { return link.calls.size() == 1; }));
    QCOMPARE(link.calls[0].phoneNumber, QStringLiteral("0412345678"));
    QVERIFY(link.service.status() == ConnectionStatus::connected);
}

// wss and https to a server whose certificate the system does not know:
// refused, then once it is trusted, the link and the context API work over
// TLS (on Windows through Schannel).
void TestThreeCXService::overTls() {
    Simulator secure;
    QVERIFY(secure.start(0, Simulator::defaultKey, true));
    {
        // The block ends this link and its log before the certificate is trusted, so nothing of
        // the refused attempt carries over into the second half.
        LogCapture log;
        Link link(secure.wsUrl());
        link.service.connect();
        QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
        QVERIFY(std::find(link.statuses.begin(), link.statuses.end(), ConnectionStatus::connected) ==
                link.statuses.end());
        // The exact wording depends on the TLS library, so only the word is looked for, in either
        // case; on failure the whole log is printed.
        QVERIFY2(log.lines().join(u'\n').contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                 qPrintable(log.lines().join(u'\n')));
        link.service.disconnect();
    }
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    // The default configuration belongs to the whole process. The guard puts it back even when a
    // failing check leaves the function early; without it, later tests would run with the extra
    // certificate trusted.
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });
    // Starts from a copy, so the authorities the system already trusts stay in place beside the
    // added one.
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(Simulator::certificate());
    // Has to come before the link and the API service below are used, since new TLS connections
    // take their settings from this default.
    QSslConfiguration::setDefaultConfiguration(trusting);

    Link link(secure.wsUrl());
    link.service.connect();
    QVERIFY(link.waitFor(ConnectionStatus::connected));
    secure.push({{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}});
    QVERIFY(QTest::qWaitFor([&] { return link.calls.size() == 1; }));
    ContextApiService api(secure.baseUrl(), Simulator::defaultKey, 3s, &std::chrono::steady_clock::now);
    QCOMPARE(test_support::runTask(api.getContext(QStringLiteral("0412345678"))).displayName(),
             QStringLiteral("Margaret Chen"));
    link.service.disconnect();
}

// The demo's first caller rings three seconds after the program's link is
// up, however long after the server's start that comes: here later than
// those three seconds would be from the start, as on a slow first start.
void TestThreeCXService::demoRingsAfterTheLinkIsUp() {
    Simulator demo;
    QVERIFY(demo.start(0, Simulator::defaultKey, false, {QStringLiteral("--demo")}));
    // Half of the three seconds pass before the link connects. Were the ring counted from the
    // server's start, it would come about 1.5 s after connecting and fail the lower limit below.
    QTest::qWait(1500);
    Link link(demo.wsUrl());
    QElapsedTimer sinceConnected;
    qint64 ringAfterMs = -1;
    // Replaces the recording callback, so link.statuses stays empty in this test. The timer is
    // invalid until started, and that check keeps a later reconnect from starting it again.
    link.service.onStatusChanged = [&](ConnectionStatus status) {
        if (status == ConnectionStatus::connected && !sinceConnected.isValid()) {
            sinceConnected.start();
        }
    };
    link.service.onIncomingCall = [&](const IncomingCall& call) {
        // Only the first ring is timed. One that came before the link was up counts as 0 ms, which
        // fails the lower limit instead of passing unnoticed.
        if (ringAfterMs < 0) {
            ringAfterMs = sinceConnected.isValid() ? sinceConnected.elapsed() : 0;
        }
        link.calls.push_back(call);
    };
    link.service.connect();
    QVERIFY(QTest::qWaitFor([&] { return !link.calls.empty(); }, 8000));
    // The server counts from its end of the handshake, a moment before the
    // link reports it: a little leeway below the three seconds.
    QVERIFY2(ringAfterMs >= 2800, qPrintable(QStringLiteral("rang %1 ms after connecting").arg(ringAfterMs)));
    QVERIFY2(ringAfterMs < 5000, qPrintable(QStringLiteral("rang %1 ms after connecting").arg(ringAfterMs)));
    QCOMPARE(link.calls.size(), size_t(1));
    QCOMPARE(link.calls[0].callerName, std::optional(QStringLiteral("Margaret Chen")));
    link.service.disconnect();
}

// Each row gives a frame, the exact log lines it must cause and the number of calls reported.
// Quoted outside text is cut at 200 characters: for the 5010-character type, "call_ended" and 190
// more are shown, then the full length.
void TestThreeCXService::dispatch_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("calls");

    const QString received = QStringLiteral("[WS] Received event: type=");
    const auto triggered = [](const char* rest) {
        return QStringLiteral("[WS] Triggering incoming call: ") + QLatin1String(rest);
    };

    QTest::newRow("matching extension")
        << R"({"type":"incoming_call","extension":"201","caller_number":"0412345678","caller_name":"Ann","tag_name":"VIP"})"
        << QStringList{received + "incoming_call",
                       triggered("0412345678 (tag: VIP, has customer data: true)")}
        << 1;
    // An extension sent as a number is compared by its text, so 201 matches "201".
    QTest::newRow("numeric extension")
        << R"({"type":"call_enriched","extension":201,"caller_number":"0412345678"})"
        << QStringList{received + "call_enriched",
                       triggered("0412345678 (tag: null, has customer data: false)")}
        << 1;
    QTest::newRow("other extension")
        << R"({"type":"incoming_call","extension":"202","caller_number":"0412345678"})"
        << QStringList{received + "incoming_call", "[WS] Ignoring call for extension 202 (we are 201)"} << 0;
    // A call that names no extension is taken as meant for this link as well.
    QTest::newRow("no extension") << R"({"type":"incoming_call","extension":"","caller_number":"1"})"
                                  << QStringList{received + "incoming_call",
                                                 triggered("1 (tag: null, has customer data: false)")}
                                  << 1;
    QTest::newRow("phone fallback") << R"({"type":"incoming_call","caller_number":null,"phone":"0412345678"})"
                                    << QStringList{received + "incoming_call",
                                                   triggered(
                                                       "0412345678 (tag: null, has customer data: false)")}
                                    << 1;
    // Only a missing or null caller_number falls back to "phone". An empty one counts as given,
    // and the event is dropped even though a usable number stands beside it.
    QTest::newRow("empty number, no fallback")
        << R"({"type":"incoming_call","caller_number":"","phone":"0412345678"})"
        << QStringList{received + "incoming_call", "[WS] No phone number in event, ignoring"} << 0;
    // No telephone number is that long: refused in one short line, whatever
    // else the event holds.
    const QString longest(64, QLatin1Char('9'));
    QTest::newRow("longest number")
        << QStringLiteral(R"({"type":"incoming_call","caller_number":"%1"})").arg(longest)
        << QStringList{received + "incoming_call",
                       triggered("") + longest + QStringLiteral(" (tag: null, has customer data: false)")}
        << 1;
    // One character over the limit of 64. The line tells the length instead of quoting the number,
    // and the name of 100,000 characters must not appear either, as lines are compared whole.
    QTest::newRow("number too long")
        << QStringLiteral(R"({"type":"incoming_call","caller_number":"%1","caller_name":"%2"})")
               .arg(longest + QLatin1Char('9'), QString(100000, QLatin1Char('n')))
        << QStringList{received + "incoming_call",
                       QStringLiteral("[WS] Ignoring a call whose number is 65 characters long")}
        << 0;
    // Outside text a line quotes is cut.
    QTest::newRow("long tag and type")
        << QStringLiteral(R"({"type":"call_ended%1","status":"%1"})").arg(QString(5000, QLatin1Char('x')))
        << QStringList{received + "call_ended" + QString(190, QLatin1Char('x')) +
                           QStringLiteral("… (5010 characters)"),
                       QStringLiteral("[WS] Unknown event type: call_ended") +
                           QString(190, QLatin1Char('x')) + QStringLiteral("… (5010 characters)")}
        << 0;
    QTest::newRow("suppressed")
        << R"({"type":"incoming_call","extension":"201","caller_number":"0412","tag_name":"Spam","tag_behavior":"suppress"})"
        << QStringList{received + "incoming_call", R"([WS] Call from 0412 suppressed by tag "Spam")"} << 0;
    QTest::newRow("suppressed, no tag name")
        << R"({"type":"incoming_call","caller_number":"0412","tag_behavior":"suppress"})"
        << QStringList{received + "incoming_call", R"([WS] Call from 0412 suppressed by tag "null")"} << 0;
    // The comparison is case-sensitive: only the exact word "suppress" holds a call back, and any
    // other value lets it ring.
    QTest::newRow("Suppress is not suppress")
        << R"({"type":"incoming_call","caller_number":"0412","tag_name":"X","tag_behavior":"Suppress"})"
        << QStringList{received + "incoming_call", triggered("0412 (tag: X, has customer data: false)")} << 1;
    QTest::newRow("call processed") << R"({"type":"call_processed","call_id":77,"caller_number":"0412"})"
                                    << QStringList{received + "call_processed",
                                                   "[WS] Call processed: 77 caller=0412"}
                                    << 0;
    QTest::newRow("contact updated")
        << R"({"type":"contact_updated","caller_number":"0412","caller_name":"Ann"})"
        << QStringList{received + "contact_updated", "[WS] Contact updated: 0412 -> Ann"} << 0;
    QTest::newRow("call ended") << R"({"type":"call_ended","status":"completed"})"
                                << QStringList{received + "call_ended",
                                               "[WS] Call ended: null status=completed"}
                                << 0;
    // The answer to a ping is a known type that needs no action: one line, and no complaint about
    // an unknown event.
    QTest::newRow("pong") << R"({"type":"pong"})" << QStringList{received + "pong"} << 0;
    QTest::newRow("no type") << R"({"caller_number":"1"})"
                             << QStringList{received, "[WS] Unknown event type: "} << 0;
    QTest::newRow("Incoming_Call") << R"({"type":"Incoming_Call"})"
                                   << QStringList{received + "Incoming_Call",
                                                  "[WS] Unknown event type: Incoming_Call"}
                                   << 0;
    // Valid JSON, but an event has to be an object, so this ends in the same error line as text
    // that does not parse.
    QTest::newRow("array") << "[1,2]" << QStringList{"[WS] Error parsing message: "} << 0;
    QTest::newRow("not JSON") << "ring ring" << QStringList{"[WS] Error parsing message: "} << 0;
    QTest::newRow("deeply nested") << QString(5000, QLatin1Char('['))
                                   << QStringList{"[WS] Error parsing message: "} << 0;
}

void TestThreeCXService::dispatch() {
    QFETCH(QString, message);
    QFETCH(QStringList, lines);
    QFETCH(int, calls);
    // The link is never connected, so its address does not matter: frames go straight into the
    // handler, which does all its work before it returns.
    Link link(QStringLiteral("ws://unused"));
    LogCapture log;
    link.service.handleTextMessage(message);
    const QStringList got = wsLines(log);
    // Comparing the sizes first keeps the loop below from reading past the end of the captured
    // lines.
    QCOMPARE(got.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Error lines end with the parser's own wording.
        QVERIFY2(lines[i].endsWith(QLatin1String(": ")) ? got[i].startsWith(lines[i]) : got[i] == lines[i],
                 qPrintable(got[i]));
    }
    QCOMPARE(int(link.calls.size()), calls);
}

void TestThreeCXService::callRecord() {
    Link link(QStringLiteral("ws://unused"));
    // The event carries no time of its own. The call is stamped on arrival, so its time may not
    // lie before this one.
    const DateTime before = DateTime::now();
    link.service.handleTextMessage(QString::fromUtf8(
        R"({"type":"incoming_call","extension":"201","caller_number":"0412345678","name":"Ann Lee","company":{"id":3},)"
        R"("crm_url":"https://crm/7","total_spend":120,"order_count":null,"tag_color":"#6b7280","tag_behavior":"highlight"})"));
    QCOMPARE(link.calls.size(), size_t(1));
    const IncomingCall& call = link.calls[0];
    QCOMPARE(call.callerName, std::optional(QStringLiteral("Ann Lee")));
    QCOMPARE(call.tagColor, std::optional(QStringLiteral("#6b7280")));
    QCOMPARE(call.tagBehavior, std::optional(QStringLiteral("highlight")));
    QVERIFY(!call.tagName);
    QVERIFY(call.timestamp.microsecondsSinceEpoch() >= before.microsecondsSinceEpoch());
    // What the preview takes over: "name" stands in for the missing caller_name, crm_url is stored
    // as "url", the company object stays an object, and the null order_count is left out. Tag
    // fields are not part of it.
    const IncomingCall::CustomerData expected{{QStringLiteral("name"), "Ann Lee"},
                                              {QStringLiteral("company"), Json{{"id", 3}}},
                                              {QStringLiteral("url"), "https://crm/7"},
                                              {QStringLiteral("total_spend"), 120}};
    QVERIFY(call.customerData == expected);
    // Json treats 120 and 120.0 as equal, so the comparison above would not notice an integer that
    // had turned into a floating-point number.
    QVERIFY(call.customerData->at(QStringLiteral("total_spend")).is_number_integer());

    // An empty name gives no preview at all.
    link.service.handleTextMessage(
        QString::fromUtf8(R"({"type":"incoming_call","caller_number":"1","caller_name":"","crm_url":"u"})"));
    // The name decides: without one, even an event with a crm_url gets no customer data. The call
    // itself is still reported.
    QVERIFY(!link.calls.at(1).customerData);

    link.service.handleTextMessage(
        QString::fromUtf8(R"({"type":"contact_updated","caller_number":"0412","caller_name":"Bo"})"));
    link.service.handleTextMessage(
        QString::fromUtf8(R"({"type":"contact_updated","caller_number":"","caller_name":"Bo"})"));
    // One entry for two events: the one with an empty number names no contact and is not passed
    // on. The company that was not sent arrives as an empty string.
    QCOMPARE(link.contacts, QList<QStringList>({{QStringLiteral("0412"), QStringLiteral("Bo"), QString()}}));
    link.service.handleTextMessage(
        QString::fromUtf8(R"({"type":"call_processed","caller_number":"0412","summary":"x"})"));
    QCOMPARE(link.processed.size(), size_t(1));
    // The event is handed over as it came, including members such as "summary" that the link
    // itself has no use for.
    QCOMPARE(link.processed[0]["summary"].get<std::string>(), std::string("x"));
}

// "event" is a template with %1 where the long text goes. "field" tells the test where that text
// must turn up: the first word picks the contact or the call, the rest the member.
void TestThreeCXService::outsideTextBounded_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("outcome");

    const auto call = [](const char* members) {
        // The members bring a %1 of their own. This arg() fills only the outer marker and leaves
        // the inner one for the arg() in the test, which puts the long text in.
        return QStringLiteral(R"({"type":"incoming_call","caller_number":"0412345678",%1})")
            .arg(QLatin1String(members));
    };
    constexpr int megabytes = 3'000'000;
    QTest::newRow("caller_name") << call(R"("caller_name":"%1")") << "callerName" << megabytes << "cut";
    QTest::newRow("caller_name, in the preview")
        << call(R"("caller_name":"%1")") << "customerData name" << megabytes << "cut";
    QTest::newRow("name") << call(R"("name":"%1")") << "callerName" << megabytes << "cut";
    QTest::newRow("company") << call(R"("caller_name":"Ann","company":"%1")") << "customerData company"
                             << megabytes << "cut";
    // Text inside a nested object has to be shortened as well, while the object around it keeps
    // its shape.
    QTest::newRow("company, an object") << call(R"("caller_name":"Ann","company":{"name":"%1"})")
                                        << "customerData company name" << megabytes << "cut";
    QTest::newRow("total_spend, a text") << call(R"("caller_name":"Ann","total_spend":"%1")")
                                         << "customerData total_spend" << megabytes << "cut";
    QTest::newRow("tag_name") << call(R"("tag_name":"%1")") << "tagName" << megabytes << "cut";
    QTest::newRow("tag_color") << call(R"("tag_color":"%1")") << "tagColor" << megabytes << "cut";
    QTest::newRow("tag_behavior") << call(R"("tag_behavior":"%1")") << "tagBehavior" << megabytes << "cut";
    // An address cut short would open another page: one too long to open is
    // left out, one that can be opened is kept whole.
    QTest::newRow("crm_url, too long to open")
        << call(R"("caller_name":"Ann","crm_url":"%1")") << "customerData url" << 4097 << "absent";
    QTest::newRow("crm_url, longest")
        << call(R"("caller_name":"Ann","crm_url":"%1")") << "customerData url" << 4096 << "whole";
    const QString contact =
        QStringLiteral(R"({"type":"contact_updated","caller_number":"0412","caller_name":"Bo",%1})");
    QTest::newRow("contact_updated caller_name")
        << QStringLiteral(R"({"type":"contact_updated","caller_number":"0412","caller_name":"%1"})")
        << "contact name" << megabytes << "cut";
    QTest::newRow("contact_updated company")
        << contact.arg(QLatin1String(R"("company":"%1")")) << "contact company" << megabytes << "cut";
    QTest::newRow("contact_updated caller_number")
        << QStringLiteral(R"({"type":"contact_updated","caller_number":"%1"})") << "contact number"
        << megabytes << "cut";
}

// Text from the server is cut at intake to 500 characters and "…", before
// the popup, the notification, the log or the history see it; the log's
// lines stay short too.
void TestThreeCXService::outsideTextBounded() {
    QFETCH(QString, event);
    QFETCH(QString, field);
    QFETCH(int, length);
    QFETCH(QString, outcome);
    QString text = QStringLiteral("https://crm.example/");
    // Pads to exactly the requested length: the start has 20 characters, so 4096 needs 4076 more.
    // The text begins as a web address so that crm_url is judged by its length alone.
    text += QString(length - text.size(), QLatin1Char('x'));

    Link link(QStringLiteral("ws://unused"));
    LogCapture log;
    link.service.handleTextMessage(event.arg(text));

    // Looks up one entry of the first call's customer data. No call, no preview and no such key
    // all give no value, so the "absent" row can pass through here without a crash.
    const auto preview = [&](const char* key) -> std::optional<Json> {
        if (link.calls.empty() || !link.calls[0].customerData) {
            return std::nullopt;
        }
        const auto it = link.calls[0].customerData->find(QString::fromLatin1(key));
        return it == link.calls[0].customerData->end() ? std::nullopt : std::optional(it->second);
    };
    // A value that is missing or not a text becomes a null string, which the "cut" and "whole"
    // comparisons cannot mistake for a match.
    const auto string = [](const std::optional<Json>& value) {
        return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
    };
    const auto optional = [](const std::optional<QString>& value) { return value.value_or(QString()); };
    QString got;
    if (field.startsWith(QLatin1String("contact"))) {
        QCOMPARE(link.contacts.size(), 1);
        got = link.contacts[0].value(field == u"contact number" ? 0 : field == u"contact name" ? 1 : 2);
    } else {
        QCOMPARE(link.calls.size(), size_t(1));
        const IncomingCall& call = link.calls[0];
        if (field == u"callerName") {
            got = optional(call.callerName);
        } else if (field == u"tagName") {
            got = optional(call.tagName);
        } else if (field == u"tagColor") {
            got = optional(call.tagColor);
        } else if (field == u"tagBehavior") {
            got = optional(call.tagBehavior);
        } else if (field == u"customerData company name") {
            const std::optional<Json> company = preview("company");
            QVERIFY(company && company->is_object());
            got = string(company->at("name"));
        } else {
            // Takes everything after the first blank as the key: "customerData total_spend" looks
            // up "total_spend".
            got = string(preview(qPrintable(field.section(u' ', 1))));
        }
    }
    if (outcome == u"cut") {
        // 500 characters of the original and one for the ellipsis.
        QCOMPARE(got.size(), 501);
        QCOMPARE(got, text.left(500) + QStringLiteral("…"));
    } else if (outcome == u"whole") {
        QCOMPARE(got, text);
    } else {
        QVERIFY2(got.isNull(), qPrintable(got.left(100)));
    }
    // Holds for all rows: even an event of three million characters must not leave a log line
    // longer than 4096.
    for (const QString& line : log.lines()) {
        QVERIFY2(line.size() <= 4096, qPrintable(line.left(100)));
    }
}

void TestThreeCXService::failingCallbackIsContained() {
    Link link(QStringLiteral("ws://unused"));
    // The exception must not get out of handleTextMessage(), or it would pass through Qt's event
    // loop when a real frame arrives. It is reported like a parsing error instead.
    link.service.onIncomingCall = [](const IncomingCall&) { throw std::runtime_error("boom"); };
    LogCapture log;
    link.service.handleTextMessage(QString::fromUtf8(R"({"type":"incoming_call","caller_number":"1"})"));
    // The content would be valid JSON: it is refused for being a binary frame. That it is handled
    // at all shows that the link still works after the exception.
    link.service.handleBinaryMessage("{}");
    const QStringList lines = wsLines(log);
    QCOMPARE(lines.last(),
             QStringLiteral("[WS] Error parsing message: binary message, expected a JSON text"));
    // Counted from the end, because the lines for the received event and the triggered call come
    // before the error.
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("[WS] Error parsing message: boom"));
}

// Runs the tests under a QCoreApplication: sockets and timers get their event loop, and no display
// is needed.
QTEST_GUILESS_MAIN(TestThreeCXService)
#include "tst_threecx_service.moc"
