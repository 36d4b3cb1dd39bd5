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
    void refreshes();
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

// A refresh runs at once only with a slot free and no fetch of its number
// under way; otherwise one waits, whatever the number of asks, and the
// newest number takes the place of an older one.
void TestContextFetchLimiter::refreshes() {
    ContextFetchLimiter limiter(2);
    const QString shown = QStringLiteral("0412345678");
    QVERIFY(limiter.askRefresh(shown, true));
    limiter.fetchStarted(shown);
    for (int i = 0; i < 9; ++i) {
        QVERIFY(!limiter.askRefresh(shown, i == 0));
    }
    QVERIFY(limiter.hasWaitingRefresh());
    // A slot is free, but the fetch of that number still runs.
    QVERIFY(limiter.hasFreeSlot());
    QVERIFY(!limiter.takeWaitingRefresh());
    limiter.fetchFinished(shown);
    const auto next = limiter.takeWaitingRefresh();
    QVERIFY(next);
    QCOMPARE(next->phone, shown);
    // Once asked for a changed contact, the refresh waits as one.
    QVERIFY(next->contactChanged);
    QVERIFY(!limiter.hasWaitingRefresh());

    // Every slot taken by other numbers: the refresh waits for one; a newer
    // caller's refresh replaces it.
    limiter.fetchStarted(QStringLiteral("0400111001"));
    limiter.fetchStarted(QStringLiteral("0400111002"));
    QVERIFY(!limiter.askRefresh(shown, true));
    QVERIFY(!limiter.askRefresh(QStringLiteral("0298765432"), false));
    QVERIFY(!limiter.takeWaitingRefresh());
    limiter.fetchFinished(QStringLiteral("0400111001"));
    const auto newer = limiter.takeWaitingRefresh();
    QVERIFY(newer);
    QCOMPARE(newer->phone, QStringLiteral("0298765432"));
    QVERIFY(!newer->contactChanged);
    QVERIFY(!limiter.takeWaitingRefresh());
}

QTEST_GUILESS_MAIN(TestContextFetchLimiter)
#include "tst_context_fetch_limiter.moc"
