// The event link's health record on its own, on fake clocks. The clocks
// move as in a suspend: the wall and boot-time clocks go on, the monotonic
// one stands still, so an outage told from the wrong clock shows.
#include "services/link_health.h"

#include <QTest>

using namespace std::chrono_literals;
using Status = ConnectionStatus;

Q_DECLARE_METATYPE(ConnectionStatus)

namespace {

struct FakeClocks {
    QDateTime wall = QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);
    std::chrono::milliseconds boot{3'600'000};
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};

    // The functions read the fields at each call, so later changes to the clocks are seen. They
    // hold `this`: the FakeClocks must outlive the LinkHealth and stay where it is, which is why
    // the tests declare it first.
    LinkHealth::Clock clock() {
        return {.wallTime = [this] { return wall; },
                .sinceBoot = [this] { return boot; },
                .steady = [this] { return steady; }};
    }
    // `steady` is left alone, so an outage measured on it would come out as 0 ms.
    void sleepFor(std::chrono::milliseconds length) {
        wall = wall.addMSecs(length.count());
        boot += length;
    }
};

} // namespace

class TestLinkHealth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outages_data();
    void outages();
    void pingRoundTrip_data();
    void pingRoundTrip();
};

// The link starts disconnected and goes through `path`, each change
// `stepMs` after the one before. An outage runs from the drop of a link
// that was up to the next connection.
void TestLinkHealth::outages_data() {
    QTest::addColumn<QList<Status>>("path");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<qint64>("outageMs"); // -1: none told

    // The drop is the third change and the return the fourth, so the outage lasts exactly one
    // step.
    const QList<Status> drop{Status::connecting, Status::connected, Status::reconnecting, Status::connected};
    QTest::newRow("dropped and back") << drop << qint64(1500) << qint64(1500);
    // With the next row this pins the limit: 999 ms is not told, 1000 ms is.
    QTest::newRow("back within a second") << drop << qint64(999) << qint64(-1);
    QTest::newRow("back after a second exactly") << drop << qint64(1000) << qint64(1000);
    // From the drop, the third change, to the seventh are four steps of 2000 ms, hence 8000.
    // Counting from the last failed attempt would give 4000.
    QTest::newRow("failed attempts count from the drop")
        << QList<Status>{Status::connecting,   Status::connected,  Status::reconnecting, Status::connecting,
                         Status::reconnecting, Status::connecting, Status::connected}
        << qint64(2000) << qint64(8000);
    QTest::newRow("never up before") << QList<Status>{Status::connecting, Status::reconnecting,
                                                      Status::connecting, Status::connected}
                                     << qint64(5000) << qint64(-1);
    // The return comes three steps, 15 seconds, after the drop, yet nothing is told: passing
    // through disconnected ends the outage without a report.
    QTest::newRow("closed on purpose while down")
        << QList<Status>{Status::connecting,   Status::connected,  Status::reconnecting,
                         Status::disconnected, Status::connecting, Status::connected}
        << qint64(5000) << qint64(-1);
}

void TestLinkHealth::outages() {
    QFETCH(QList<Status>, path);
    QFETCH(qint64, stepMs);
    QFETCH(qint64, outageMs);
    FakeClocks clocks;
    LinkHealth health(clocks.clock());
    Status before = Status::disconnected;
    // Overwritten at each change, so after the loop it holds the answer to the last one, which in
    // each row is the return to connected.
    std::optional<LinkHealth::Outage> told;
    for (const Status after : path) {
        // Time passes before the change, so at the end the wall clock still shows the moment of
        // the last connection, which the checks below rely on.
        clocks.sleepFor(std::chrono::milliseconds(stepMs));
        told = health.statusChanged(before, after);
        if (after != Status::connected) {
            QVERIFY(!told);
            QVERIFY(!health.connectedSince());
        }
        before = after;
    }
    QCOMPARE(health.connectedSince(), clocks.wall);
    QCOMPARE(told.has_value(), outageMs >= 0);
    // The record has to keep what the last change returned, and stay empty where nothing was told.
    QCOMPARE(health.lastOutage().has_value(), outageMs >= 0);
    if (told) {
        QCOMPARE(told->length.count(), outageMs);
        QCOMPARE(told->backAt, clocks.wall);
        QCOMPARE(health.lastOutage()->length, told->length);
    }
}

// Events on the monotonic clock: "ping", "pong", "message", "drop" (the
// link goes from connected to reconnecting and back) and "+N" (N ms pass).
void TestLinkHealth::pingRoundTrip_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<qint64>("roundTripUs"); // -1: none
    QTest::newRow("answered") << QStringList{"ping", "+35", "pong"} << qint64(35'000);
    QTest::newRow("other messages first")
        << QStringList{"ping", "+10", "message", "+25", "pong"} << qint64(35'000);
    QTest::newRow("no ping sent") << QStringList{"+35", "pong"} << qint64(-1);
    // The first pong uses up the ping; the second finds none waiting, so 35 ms is not replaced by
    // 535.
    QTest::newRow("a second pong changes nothing")
        << QStringList{"ping", "+35", "pong", "+500", "pong"} << qint64(35'000);
    // Measured from the second ping: 20 ms, not the 520 since the first.
    QTest::newRow("the newer ping counts")
        << QStringList{"ping", "+500", "ping", "+20", "pong"} << qint64(20'000);
    // The link is up again when the pong comes, but the ping belonged to the lost connection and
    // no longer counts.
    QTest::newRow("dropped before the answer") << QStringList{"ping", "+35", "drop", "pong"} << qint64(-1);
}

void TestLinkHealth::pingRoundTrip() {
    QFETCH(QStringList, events);
    QFETCH(qint64, roundTripUs);
    FakeClocks clocks;
    LinkHealth health(clocks.clock());
    health.statusChanged(Status::connecting, Status::connected);
    for (const QString& event : events) {
        // "+35" moves the monotonic clock alone by 35 ms; the wall and boot-time clocks stand
        // still here, so a round trip taken from them would be 0.
        if (event.startsWith(u'+')) {
            clocks.steady += std::chrono::milliseconds(event.mid(1).toLongLong());
        } else if (event == u"ping") {
            health.pingSent();
        } else if (event == u"drop") {
            health.statusChanged(Status::connected, Status::reconnecting);
            health.statusChanged(Status::reconnecting, Status::connected);
        } else {
            // A pong is a message too: it is recorded as one first, then as the answer to the
            // ping.
            health.messageArrived();
            QCOMPARE(health.lastMessageAt(), clocks.steady);
            if (event == u"pong") {
                health.pongArrived();
            }
        }
    }
    QCOMPARE(health.lastPingRoundTrip().has_value(), roundTripUs >= 0);
    if (roundTripUs >= 0) {
        QCOMPARE(health.lastPingRoundTrip()->count(), roundTripUs);
    }
}

QTEST_GUILESS_MAIN(TestLinkHealth)
#include "tst_link_health.moc"
