// The one way this program waits for "a signal or a time-out".
#include "common/signal_wait.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <coroutine>
#include <memory>
#include <optional>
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

// An object whose own coroutine waits for one of its parts, as the window's
// slide waits for its pause: the part goes with the object.
class Owner : public QObject {
public:
    QCoro::Task<> waitForPart(std::chrono::milliseconds timeout, Outcome& outcome) {
        const bool signalled = co_await waitForSignal(&part, &Emitter::done, timeout);
        ++outcome.resumed;
        outcome.signalled = signalled;
    }
    Emitter part;
};

// The least a coroutine can be, so that the test can destroy its frame
// while it waits (a QCoro::Task lets a waiting coroutine run to its end).
struct Bare {
    struct promise_type {
        Bare get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

// Waits on a sender that lives in the coroutine's own frame.
Bare waitOnOwnSender(std::chrono::milliseconds timeout, Outcome& outcome, Emitter*& sender) {
    Emitter own;
    sender = &own;
    const bool signalled = co_await waitForSignal(&own, &Emitter::done, timeout);
    ++outcome.resumed;
    outcome.signalled = signalled;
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
    void senderGoesWithItsOwner();
    void frameDestroyedWhileWaiting();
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

// The sender is a part of the object whose coroutine waits, and that object
// is deleted: the wait ends with false from inside the deletion, once, and
// the coroutine runs to its end there; its time-out never comes back.
void TestSignalWait::senderGoesWithItsOwner() {
    auto owner = std::make_unique<Owner>();
    Outcome outcome;
    auto task = std::make_unique<QCoro::Task<>>(owner->waitForPart(30ms, outcome));
    QCOMPARE(connectionsTo(owner->part), 1);
    owner.reset();
    QCOMPARE(outcome.resumed, 1);
    QCOMPARE(outcome.signalled, false);
    QVERIFY(task->isReady());
    task.reset();
    QTest::qWait(60); // past the time-out
    QCOMPARE(outcome.resumed, 1);
}

// The coroutine's frame, with the sender in it, is destroyed while it
// waits: the wait lets go of everything first, so neither the sender's end
// nor the time-out resumes the frame that is gone.
void TestSignalWait::frameDestroyedWhileWaiting() {
    Outcome outcome;
    Emitter* sender = nullptr;
    Bare waiting = waitOnOwnSender(30ms, outcome, sender);
    QVERIFY(!waiting.handle.done());
    QCOMPARE(connectionsTo(*sender), 1);
    waiting.handle.destroy();
    QCOMPARE(outcome.resumed, 0);
    QTest::qWait(60); // past the time-out
    QCOMPARE(outcome.resumed, 0);
}

QTEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
