// The real network services as the default factory makes them, against the
// simulator: the settings and the shortened clocks reach them.
#include "services/network_service_factory.h"
#include "support/simulator.h"

#include <QTest>

using namespace std::chrono_literals;
using test_support::runTask;

class TestNetworkServiceFactory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(_sim.start()); }
    void init() { _sim.control(QStringLiteral("reset")); }

    void contextApi();
    void eventLink();

private:
    Simulator _sim;
};

// The server and key it was given, and its time-out rather than the default.
void TestNetworkServiceFactory::contextApi() {
    DefaultNetworkServiceFactory factory({}, 300ms);
    const std::unique_ptr<ContextApiService> api =
        factory.createContextApi(_sim.baseUrl(), Simulator::defaultKey);
    QCOMPARE(runTask(api->getContext(QStringLiteral("0412345678"))).displayName(),
             QStringLiteral("Margaret Chen"));

    _sim.control(QStringLiteral("answer"), {{"delay_ms", 3000}});
    try {
        runTask(api->getContext(QStringLiteral("0298765432")));
        QFAIL("answered");
    } catch (const ContextApiException& e) {
        QVERIFY2(e.toString().contains(QStringLiteral("timed out")), qPrintable(e.toString()));
    }
}

// The extension it was given, and the shortened second: a dropped link is
// back well before the nominal two seconds of its first back-off.
void TestNetworkServiceFactory::eventLink() {
    DefaultNetworkServiceFactory factory({.secondLength = 20ms});
    const std::unique_ptr<ThreeCXService> link =
        factory.createEventLink(_sim.wsUrl(), QStringLiteral("201"), Simulator::defaultKey);
    QVERIFY(!link->parent());
    QVERIFY(link->status() == ConnectionStatus::disconnected);
    link->connect();
    QVERIFY(QTest::qWaitFor([&] { return link->status() == ConnectionStatus::connected; }));
    QCOMPARE(_sim.state()["connections"][0]["extension"].get<std::string>(), std::string("201"));

    _sim.control(QStringLiteral("drop"));
    QVERIFY(QTest::qWaitFor([&] { return _sim.state()["connections"].size() == 2; }, 1500));
    link->disconnect();
}

QTEST_GUILESS_MAIN(TestNetworkServiceFactory)
#include "tst_network_service_factory.moc"
