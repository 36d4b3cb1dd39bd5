// Where the window may stand when screens come and go.
#include "app/window_placement.h"

#include <QTest>

using namespace window_placement;

namespace {
const QSize window(380, 640);
const QList<QRect> one{QRect(0, 0, 1600, 900)};
const QList<QRect> two{QRect(0, 0, 1600, 900), QRect(1600, 0, 1920, 1080)};
} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placement_data();
    void placement();
};

void TestWindowPlacement::placement_data() {
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("stands");
    QTest::addColumn<QPoint>("shownAt");
    QTest::newRow("right edge") << one << QPoint(1200, 60) << true << QPoint(1200, 60);
    QTest::newRow("slid out beyond the edge") << one << QPoint(1610, 60) << false << QPoint(1220, 60);
    QTest::newRow("38 pixels showing") << one << QPoint(1562, 60) << false << QPoint(1220, 60);
    QTest::newRow("more than half on the screen") << one << QPoint(1400, 60) << true << QPoint(1220, 60);
    QTest::newRow("above the top") << one << QPoint(100, -500) << false << QPoint(100, 0);
    QTest::newRow("on the second screen") << two << QPoint(3000, 100) << true << QPoint(3000, 100);
    QTest::newRow("second screen removed") << one << QPoint(3000, 100) << false << QPoint(1220, 100);
    QTest::newRow("smaller resolution")
        << QList<QRect>{QRect(0, 0, 1024, 600)} << QPoint(1200, 60) << false << QPoint(644, 0);
    QTest::newRow("no screen known") << QList<QRect>{} << QPoint(1200, 60) << false << QPoint(1200, 60);
}

void TestWindowPlacement::placement() {
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, at);
    QFETCH(bool, stands);
    QFETCH(QPoint, shownAt);
    QCOMPARE(standsOnScreen(QRect(at, window), screens), stands);
    QCOMPARE(keptOnScreen(QRect(at, window), screens), shownAt);
}

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
