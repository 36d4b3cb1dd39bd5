// The context fetch limiter through a burst of calls.
#include "state/context_fetch_limiter.h"

#include <QTest>

namespace {

ContextFetchLimiter::WaitingCall call(const QString& number) {
    return {IncomingCall{.phoneNumber = number, .timestamp = DateTime::utc(2026, 1, 1, 12, 0, 0)},
            CallerContext{.phoneNumber = number}};
}

} // namespace

class TestContextFetchLimiter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void burst_data();
    void burst();
};

void TestContextFetchLimiter::burst_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("byDefault");
    QTest::newRow("the hub's four") << 4 << true;
    QTest::newRow("one at a time") << 1 << false;
}

// While every slot is taken, each new call pushes the one waiting out (it is
// never fetched); a freed slot goes to the newest, with its preview.
void TestContextFetchLimiter::burst() {
    QFETCH(int, limit);
    QFETCH(bool, byDefault);
    ContextFetchLimiter limiter = byDefault ? ContextFetchLimiter() : ContextFetchLimiter(limit);
    for (int i = 0; i < limit; ++i) {
        QVERIFY(limiter.hasFreeSlot());
        limiter.fetchStarted();
    }
    QVERIFY(!limiter.hasFreeSlot());
    QVERIFY(!limiter.takeWaitingCall());

    QVERIFY(!limiter.wait(call(QStringLiteral("0400111001"))));
    QStringList pushedOut;
    for (const char* number : {"0400111002", "0412345678"}) {
        const auto out = limiter.wait(call(QString::fromLatin1(number)));
        QVERIFY(out);
        QCOMPARE(out->preview->phoneNumber, out->call.phoneNumber);
        pushedOut << out->call.phoneNumber;
    }
    QCOMPARE(pushedOut, QStringList({"0400111001", "0400111002"}));
    // Still no slot: the newest keeps waiting.
    QVERIFY(!limiter.takeWaitingCall());
    QVERIFY(limiter.hasWaitingCall());

    limiter.fetchFinished();
    const auto next = limiter.takeWaitingCall();
    QVERIFY(next);
    QCOMPARE(next->call.phoneNumber, QStringLiteral("0412345678"));
    QCOMPARE(next->preview->phoneNumber, QStringLiteral("0412345678"));
    QVERIFY(!limiter.hasWaitingCall());
    QVERIFY(!limiter.takeWaitingCall());
    limiter.fetchStarted();
    QCOMPARE(limiter.inFlight(), limit);
    QVERIFY(!limiter.hasFreeSlot());
}

QTEST_GUILESS_MAIN(TestContextFetchLimiter)
#include "tst_context_fetch_limiter.moc"
