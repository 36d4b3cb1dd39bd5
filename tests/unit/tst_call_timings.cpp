// The call timings on a clock the test moves by hand.
#include "services/call_timings.h"

#include <QTest>

using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

const steady_clock::time_point start = steady_clock::time_point{} + 1h;

} // namespace

class TestCallTimings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whichPaintCounts_data();
    void whichPaintCounts();
    void keepsTheNewestFive();

private:
    steady_clock::time_point _now = start;
    // Reads `_now` afresh at each call through the captured `this`, so a test moves time by
    // assigning to it. `_now` is declared first and so is set before this object is built.
    CallTimings _timings{[this] { return _now; }};
};

void TestCallTimings::whichPaintCounts_data() {
    QTest::addColumn<bool>("rang");
    QTest::addColumn<QString>("painted");
    QTest::addColumn<bool>("repaint");
    QTest::addColumn<qint64>("expected"); // microseconds, -1 for none

    QTest::newRow("the newest call's first paint")
        << true << QStringLiteral("0412") << false << qint64(12345);
    QTest::newRow("a repaint of the same popup") << true << QStringLiteral("0412") << true << qint64(-1);
    QTest::newRow("another caller's popup") << true << QStringLiteral("0298") << false << qint64(-1);
    QTest::newRow("no call from the link yet") << false << QStringLiteral("0412") << false << qint64(-1);
}

void TestCallTimings::whichPaintCounts() {
    QFETCH(bool, rang);
    QFETCH(QString, painted);
    QFETCH(bool, repaint);
    QFETCH(qint64, expected);

    _now = start;
    // Each row gets its own record: the rows run on one test object, and `_timings` would carry
    // the calls of one row into the next.
    CallTimings timings([this] { return _now; });
    if (rang) {
        timings.callArrived(QTime(9, 30), QStringLiteral("0412"), start);
    }
    _now = start + 12345us;
    if (repaint) {
        QVERIFY(timings.popupPainted(painted));
        // Without this second, a repaint that was measured again would give the same 12345 as the
        // first paint; with it, the result would be 1012345.
        _now += 1s;
    }
    const auto result = timings.popupPainted(painted);
    QCOMPARE(result ? result->count() : -1, expected);
    // Only a row with a call has a front entry to look at.
    if (rang) {
        // What the connection details show stays the first paint's time.
        QCOMPARE(timings.entries().front().painted.has_value(), expected >= 0 || repaint);
        if (repaint) {
            QCOMPARE(timings.entries().front().painted, std::optional(12345us));
        }
    }
}

// A newer call does not take an older one's paint, the older one keeps its
// time, and the oldest fall off the end.
void TestCallTimings::keepsTheNewestFive() {
    _timings.callArrived(QTime(9, 0), QStringLiteral("100"), start);
    _now = start + 3ms;
    QVERIFY(_timings.popupPainted(QStringLiteral("100")));
    // Adds 101 to 104, which with 100 makes the five that are kept; 100 is now the oldest, at the
    // back.
    for (int i = 1; i < 5; ++i) {
        _timings.callArrived(QTime(9, i), QString::number(100 + i), start + std::chrono::seconds(i));
    }
    // An hour on, a paint credited to 100 would overwrite its 3 ms, so the 3000 us below shows
    // that the refused paint left the entry alone.
    _now = start + 1h;
    QVERIFY(!_timings.popupPainted(QStringLiteral("100")));
    QCOMPARE(_timings.entries().back().phone, QStringLiteral("100"));
    QCOMPARE(_timings.entries().back().painted, std::optional(3000us));
    QVERIFY(!_timings.entries().front().painted);

    // The sixth and seventh calls push out 100 and 101, which leaves 106 down to 102, newest
    // first.
    _timings.callArrived(QTime(9, 5), QStringLiteral("105"), start + 5s);
    _timings.callArrived(QTime(9, 6), QStringLiteral("106"), start + 6s);
    QStringList phones;
    for (const CallTimings::Entry& entry : _timings.entries()) {
        phones << entry.phone;
    }
    QCOMPARE(phones, QStringList({"106", "105", "104", "103", "102"}));
    QCOMPARE(_timings.entries().front().at, QTime(9, 6));
}

QTEST_GUILESS_MAIN(TestCallTimings)
#include "tst_call_timings.moc"
