// The event link's back-off on its own. The countdown reads a fake monotonic
// clock, so it is checked to the millisecond without waiting; where an
// attempt must really come due, a nominal second lasts 1 ms.
#include "services/reconnect_schedule.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

struct FakeSteadyClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    ReconnectSchedule::SteadyClock reader() {
        return [this] { return now; };
    }
};

} // namespace

class TestReconnectSchedule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void backOffGrowsPerFailure();
    void countdown_data();
    void countdown();
    void freshCount();
    void dueSignal_data();
    void dueSignal();
};

// Each failure waits 2 s longer than the one before, up to a minute.
void TestReconnectSchedule::backOffGrowsPerFailure() {
    FakeSteadyClock clock;
    ReconnectSchedule schedule(1s, clock.reader());
    QList<qint64> delays;
    for (int i = 0; i < 32; ++i) {
        delays << schedule.scheduleNext();
        QCOMPARE(schedule.secondsToNextAttempt(), delays.last());
    }
    QCOMPARE(schedule.attempts(), 32);
    QCOMPARE(delays.mid(0, 4), (QList<qint64>{2, 4, 6, 8}));
    QCOMPARE(delays.mid(28), (QList<qint64>{58, 60, 60, 60}));
}

// The third attempt is 6 s away; the countdown rounds up, so a pending
// attempt never reads 0 until it is due.
void TestReconnectSchedule::countdown_data() {
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("just scheduled") << qint64(0) << qint64(6);
    QTest::newRow("a moment later") << qint64(1) << qint64(6);
    QTest::newRow("half way through a second") << qint64(2500) << qint64(4);
    QTest::newRow("the last millisecond") << qint64(5999) << qint64(1);
    QTest::newRow("due") << qint64(6000) << qint64(0);
    QTest::newRow("overdue (the loop was busy)") << qint64(9000) << qint64(0);
}

void TestReconnectSchedule::countdown() {
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, seconds);
    FakeSteadyClock clock;
    ReconnectSchedule schedule(1s, clock.reader());
    QCOMPARE(schedule.secondsToNextAttempt(), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        schedule.scheduleNext();
    }
    clock.now += std::chrono::milliseconds(elapsedMs);
    QCOMPARE(schedule.secondsToNextAttempt(), seconds);
}

// A success starts the count again without touching a pending attempt; a
// fresh start (wake-up, network change, manual reconnect) also drops the
// pending attempt and the sleep.
void TestReconnectSchedule::freshCount() {
    FakeSteadyClock clock;
    ReconnectSchedule schedule(1s, clock.reader());
    for (int i = 0; i < 5; ++i) {
        schedule.scheduleNext();
    }
    schedule.succeeded();
    QCOMPARE(schedule.attempts(), 0);
    QCOMPARE(schedule.scheduleNext(), 2);

    schedule.scheduleNext();
    schedule.sleep();
    QVERIFY(schedule.asleep());
    QCOMPARE(schedule.attempts(), 2); // sleeping is no failure
    QCOMPARE(schedule.secondsToNextAttempt(), std::optional<qint64>(60));

    schedule.reset();
    QVERIFY(!schedule.asleep());
    QCOMPARE(schedule.attempts(), 0);
    QCOMPARE(schedule.secondsToNextAttempt(), std::nullopt);
    QCOMPARE(schedule.scheduleNext(), 2);
}

// The timer tells an attempt from the wake-up's stand-in, once.
void TestReconnectSchedule::dueSignal_data() {
    QTest::addColumn<bool>("asleep");
    QTest::newRow("after a failure") << false;
    QTest::newRow("asleep, no wake-up heard") << true;
}

void TestReconnectSchedule::dueSignal() {
    QFETCH(bool, asleep);
    ReconnectSchedule schedule(1ms);
    QSignalSpy attempts(&schedule, &ReconnectSchedule::attemptDue);
    QSignalSpy standIns(&schedule, &ReconnectSchedule::wakeUpUnheard);
    schedule.scheduleNext();
    if (asleep) {
        schedule.sleep(); // replaces the pending attempt
    }
    QSignalSpy& expected = asleep ? standIns : attempts;
    QVERIFY(expected.wait(5000));
    QCOMPARE(schedule.secondsToNextAttempt(), std::nullopt);
    QTest::qWait(100); // the single-shot timer does not come again
    QCOMPARE(expected.size(), 1);
    QCOMPARE((asleep ? attempts : standIns).size(), 0);
}

QTEST_GUILESS_MAIN(TestReconnectSchedule)
#include "tst_reconnect_schedule.moc"
