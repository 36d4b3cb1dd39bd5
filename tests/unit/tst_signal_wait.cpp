// The one way this program waits for "a signal or a time-out".
#include "common/signal_wait.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <thread>

using namespace std::chrono_literals;

namespace {

class Emitter : public QObject {
    Q_OBJECT
public:
    int connections() const { return receivers(SIGNAL(done())); }
Q_SIGNALS:
    void done();
};

struct Outcome {
    int resumed = 0;
    std::optional<bool> signalled;
};

// The coroutine under test: records how often it came back and with what.
QCoro::Task<> waitOnce(Emitter* emitter, std::chrono::milliseconds timeout, Outcome& outcome) {
    const bool signalled = co_await waitForSignal(emitter, &Emitter::done, timeout);
    ++outcome.resumed;
    outcome.signalled = signalled;
}

// Blocks the event loop, as a slow screen or a burst of work would.
void stall(std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
}

int connectionsTo(Emitter& emitter) {
    return emitter.connections();
}

} // namespace

class TestSignalWait : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signalBeforeTimeout();
    void timeoutBeforeSignal();
    void bothDueInOneStall_data();
    void bothDueInOneStall();
    void senderDestroyed();
};

void TestSignalWait::signalBeforeTimeout() {
    Emitter emitter;
    Outcome outcome;
    auto task = waitOnce(&emitter, 5s, outcome);
    QCOMPARE(connectionsTo(emitter), 1);
    QTimer::singleShot(10ms, &emitter, &Emitter::done);
    QTRY_COMPARE(outcome.resumed, 1);
    QCOMPARE(outcome.signalled, true);
    QVERIFY(task.isReady());
    // Nothing is left connected that could come back.
    QCOMPARE(connectionsTo(emitter), 0);
    Q_EMIT emitter.done();
    QCOMPARE(outcome.resumed, 1);
}

void TestSignalWait::timeoutBeforeSignal() {
    Emitter emitter;
    Outcome outcome;
    auto task = waitOnce(&emitter, 20ms, outcome);
    QTRY_COMPARE(outcome.resumed, 1);
    QCOMPARE(outcome.signalled, false);
    QCOMPARE(connectionsTo(emitter), 0);
    Q_EMIT emitter.done();
    QTest::qWait(30);
    QCOMPARE(outcome.resumed, 1);
}

// The loop is kept busy past the time-out while the signal comes: in the
// same stall directly, or queued behind it. The coroutine resumes exactly
// once, whichever is delivered first, and its frame is never touched again.
void TestSignalWait::bothDueInOneStall_data() {
    QTest::addColumn<bool>("queued");
    QTest::newRow("emitted during the stall") << false;
    QTest::newRow("queued behind the stall") << true;
}

void TestSignalWait::bothDueInOneStall() {
    QFETCH(bool, queued);
    for (int round = 0; round < 5; ++round) {
        Emitter emitter;
        Outcome outcome;
        auto task = std::make_unique<QCoro::Task<>>(waitOnce(&emitter, 20ms, outcome));
        QTimer::singleShot(0, &emitter, [&] {
            stall(60ms);
            if (queued) {
                QMetaObject::invokeMethod(&emitter, &Emitter::done, Qt::QueuedConnection);
            } else {
                Q_EMIT emitter.done();
            }
            stall(60ms);
        });
        QTRY_COMPARE(outcome.resumed, 1);
        task.reset(); // the finished frame is gone
        QTest::qWait(60);
        Q_EMIT emitter.done();
        QCOMPARE(outcome.resumed, 1);
    }
}

void TestSignalWait::senderDestroyed() {
    auto emitter = std::make_unique<Emitter>();
    Outcome outcome;
    auto task = waitOnce(emitter.get(), 5s, outcome);
    emitter.reset();
    QCOMPARE(outcome.resumed, 1);
    QCOMPARE(outcome.signalled, false);
    QTest::qWait(20);
    QCOMPARE(outcome.resumed, 1);
}

QTEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
