// Both transports against a server that misbehaves at the TCP level: a
// scripted peer (tests/support/fault_peer.py) in front of the simulator
// resets, half-closes, trickles or stalls connections. Each fault must end
// as an ordinary network error, and the next good connection must work.
// One nominal second of the link lasts 20 ms here.
#include "services/context_api_service.h"
#include "services/threecx_service.h"
#include "support/fault_peer.h"
#include "support/log_capture.h"
#include "support/simulator.h"

#include <QNetworkProxyFactory>
#include <QScopeGuard>
#include <QTest>

using namespace std::chrono_literals;
using test_support::runTask;

namespace {

constexpr ThreeCXService::Timing fast{.secondLength = 20ms};

struct Link {
    explicit Link(const QString& url)
        : service(url, QStringLiteral("201"), Simulator::defaultKey, fast) {
        service.onStatusChanged = [this](ConnectionStatus s) { statuses.push_back(s); };
        service.onIncomingCall = [this](const IncomingCall& c) { calls.push_back(c); };
    }
    ~Link() { service.disconnect(); }
    bool waitFor(ConnectionStatus status, int ms = 5000) {
        return QTest::qWaitFor([&] { return service.status() == status; }, ms);
    }

    ThreeCXService service;
    std::vector<ConnectionStatus> statuses;
    std::vector<IncomingCall> calls;
};

const Json call{{"type", "incoming_call"}, {"extension", "201"}, {"caller_number", "0412345678"}};

} // namespace

class TestTransportFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void contextApi_data();
    void contextApi();
    void eventLink_data();
    void eventLink();
    void stalledProxy_data();
    void stalledProxy();

private:
    Simulator _sim;
    FaultPeer _peer;
};

void TestTransportFaults::initTestCase() {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QVERIFY(_sim.start());
    QVERIFY(_peer.start(_sim.port()));
}

void TestTransportFaults::init() {
    QVERIFY(_peer.play({QStringLiteral("pass")}));
    _sim.control(QStringLiteral("reset"));
}

void TestTransportFaults::contextApi_data() {
    QTest::addColumn<QString>("behaviour");
    // Empty: the answer arrives.
    QTest::addColumn<QString>("error");

    const QString network = QStringLiteral("Network error: ");
    QTest::newRow("reset at connect") << "reset_at_connect" << network;
    QTest::newRow("reset mid-request") << "reset_mid_request" << network;
    QTest::newRow("reset mid-answer") << "reset_mid_answer" << network;
    // The head came whole, so Qt has a status: the cut is still the
    // connection's, never an answer to decode.
    QTest::newRow("reset after the head") << "reset_after_head" << network + "Connection closed";
    QTest::newRow("reset mid-body") << "reset_mid_body" << network + "Connection closed";
    QTest::newRow("half-close") << "half_close" << network;
    QTest::newRow("one-byte pieces") << "one_byte" << QString();
    QTest::newRow("stall") << "stall"
                           << "Request timed out";
}

// The fault lasts for every connection (a retry of the HTTP layer meets it
// too), then the server is good again and the same service gets its answer.
void TestTransportFaults::contextApi() {
    QFETCH(QString, behaviour);
    QFETCH(QString, error);
    QVERIFY(_peer.play({behaviour}));
    const auto timeout = behaviour == u"stall" ? 300ms : 3000ms;
    ContextApiService api(_peer.baseUrl(), Simulator::defaultKey, timeout, &std::chrono::steady_clock::now);
    const QString phone = QStringLiteral("0412345678");

    LogCapture log;
    _sim.control(QStringLiteral("answer"), {{"size", 200}});
    try {
        const CallerContext context = runTask(api.getContext(phone));
        QVERIFY2(error.isEmpty(), "no error");
        QCOMPARE(context.phoneNumber, QStringLiteral("1"));
    } catch (const ContextApiException& e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.toString()));
        QVERIFY2(e.message.startsWith(error), qPrintable(e.toString()));
        QVERIFY(!e.statusCode);
        QVERIFY(log.lines().last().startsWith(QStringLiteral("[API] ERROR: ")));
    }
    QVERIFY(_peer.connections().contains(behaviour));

    QVERIFY(_peer.play({QStringLiteral("pass")}));
    api.clearCacheForPhone(phone);
    _sim.control(QStringLiteral("reset"));
    _sim.control(QStringLiteral("answer"), {{"size", 200}});
    QCOMPARE(runTask(api.getContext(phone)).phoneNumber, QStringLiteral("1"));
    QVERIFY2(QTest::qWaitFor([&] { return _peer.ended() >= _peer.connections().size() - 1; }),
             "a faulted connection was left open");
}

void TestTransportFaults::eventLink_data() {
    QTest::addColumn<QString>("behaviour");
    // The fault costs the connection; otherwise it must come up and stay.
    QTest::addColumn<bool>("fails");
    // The handshake completes before the fault: each attempt connects, so
    // the count of attempts starts again every time.
    QTest::addColumn<bool>("connectsFirst");

    QTest::newRow("reset at connect") << "reset_at_connect" << true << false;
    QTest::newRow("reset mid-request") << "reset_mid_request" << true << false;
    QTest::newRow("reset mid-answer") << "reset_mid_answer" << true << false;
    QTest::newRow("half-close") << "half_close" << true << false;
    QTest::newRow("stall in the handshake") << "stall" << true << false;
    QTest::newRow("close frame, TCP left open") << "ws_close_frame" << true << true;
    QTest::newRow("one-byte pieces") << "one_byte" << false << false;
}

void TestTransportFaults::eventLink() {
    QFETCH(QString, behaviour);
    QFETCH(bool, fails);
    QFETCH(bool, connectsFirst);
    QVERIFY(_peer.play({behaviour}));
    LogCapture log;
    Link link(_peer.wsUrl());
    link.service.connect();

    if (!fails) {
        QVERIFY(link.waitFor(ConnectionStatus::connected));
        _sim.push(call);
        QVERIFY(QTest::qWaitFor([&] { return link.calls.size() == 1; }));
        // Pings and their answers, piece by piece, keep it up.
        QVERIFY(QTest::qWaitFor([&] { return _sim.state()["pings"].get<int>() >= 2; }, 5000));
        QVERIFY(link.statuses == (std::vector{ConnectionStatus::connecting, ConnectionStatus::connected}));
        return;
    }

    // A stalled handshake must be given up within its time-out, which the
    // link's Timing shortens like every other interval.
    QVERIFY2(link.waitFor(ConnectionStatus::reconnecting), qPrintable(_peer.summary()));
    // The fault is met again on each attempt, with growing delays.
    QVERIFY(QTest::qWaitFor([&] { return _peer.connections().count(behaviour) >= 3; }, 5000));
    if (!connectsFirst) {
        QVERIFY2(QTest::qWaitFor([&] { return link.service.reconnectAttempts() >= 3; }, 5000),
                 qPrintable(_peer.summary()));
    }
    QVERIFY(std::find(link.statuses.begin(), link.statuses.end(), ConnectionStatus::disconnected) ==
            link.statuses.end());
    const QStringList lines = log.linesStartingWith(QStringLiteral("[WS] "));
    const qsizetype down =
        lines.indexOf(QStringLiteral("[WS] Status changed: ConnectionStatus.reconnecting"));
    QVERIFY2(down >= 1, qPrintable(lines.join(u'\n')));
    QVERIFY2(lines[down - 1].startsWith(QStringLiteral("[WS] Stream error: ")) ||
                 lines[down - 1] == u"[WS] Connection closed",
             qPrintable(lines[down - 1]));
    QCOMPARE(lines.value(down + 1), QStringLiteral("[WS] Scheduling reconnect attempt 1 in 2s"));
    QVERIFY(connectsFirst || lines.contains(QStringLiteral("[WS] Scheduling reconnect attempt 3 in 6s")));

    // The server is good again: the next attempt connects and a call comes
    // through. Every faulted connection has been closed by the client.
    QVERIFY(_peer.play({QStringLiteral("pass")}));
    QVERIFY(QTest::qWaitFor([&] {
        return _peer.connections().last() == u"pass" && link.service.status() == ConnectionStatus::connected;
    }));
    _sim.push(call);
    QVERIFY(QTest::qWaitFor([&] { return link.calls.size() == 1; }));
    QVERIFY2(QTest::qWaitFor([&] { return _peer.ended() >= _peer.connections().size() - 1; }),
             "a faulted connection was left open");
}

void TestTransportFaults::stalledProxy_data() {
    QTest::addColumn<QString>("scheme");
    // What the failure says; %1 is the proxy.
    QTest::addColumn<QString>("error");

    // A tunnel (the link; the API over https) that the proxy never opens:
    // the proxy did not answer.
    QTest::newRow("the link") << "ws"
                              << "[WS] Stream error: Proxy error: No answer from the proxy within 30s (%1)";
    QTest::newRow("the API over https")
        << "https"
        << "ContextApiException: Network error: Proxy error: No answer from the proxy within 0.3s (%1) "
           "(status: null)";
    // A plain request the proxy took and kept: no answer through it.
    QTest::newRow("the API over http")
        << "http"
        << "ContextApiException: Request timed out (through the proxy %1) (status: null)";
}

// A proxy that accepts the connection and then says nothing: the error names
// it, as a refused one's does. The server's name is one only a proxy could
// resolve.
void TestTransportFaults::stalledProxy() {
    QFETCH(QString, scheme);
    QFETCH(QString, error);
    QVERIFY(_peer.play({QStringLiteral("stall")}));
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(_peer.port());
    qputenv("http_proxy", proxy.toUtf8());
    qputenv("https_proxy", proxy.toUtf8());
    const auto unset = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
    });
    const QString server = scheme + QStringLiteral("://tolvane-sim.test:%1").arg(_sim.port());
    LogCapture log;

    QString failure;
    if (scheme == u"ws") {
        Link link(server);
        link.service.connect();
        QVERIFY(link.waitFor(ConnectionStatus::reconnecting));
        failure = log.linesStartingWith(QStringLiteral("[WS] Stream error: ")).value(0);
    } else {
        ContextApiService api(server, Simulator::defaultKey, 300ms, &std::chrono::steady_clock::now);
        try {
            runTask(api.getContext(QStringLiteral("0412345678")));
            QFAIL("no error");
        } catch (const ContextApiException& e) {
            failure = e.toString();
        }
    }
    QCOMPARE(failure, error.arg(proxy));
    QVERIFY2(_peer.connections().contains(QStringLiteral("stall")), qPrintable(_peer.summary()));
}

QTEST_GUILESS_MAIN(TestTransportFaults)
#include "tst_transport_faults.moc"
