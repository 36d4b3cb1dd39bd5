// Where the window may stand when screens come and go.
#include "app/window_placement.h"

#include <QTest>

using namespace window_placement;

namespace {
const QSize window(380, 640);
const QList<QRect> one{QRect(0, 0, 1600, 900)};
// The second screen begins at x = 1600, just where the first ends, and is taller.
const QList<QRect> two{QRect(0, 0, 1600, 900), QRect(1600, 0, 1920, 1080)};
} // namespace

// Works on plain rectangles handed in as arguments, so neither a window nor a real screen is
// involved.
class TestWindowPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placement_data();
    void placement();
    void atTheRightEdge_data();
    void atTheRightEdge();
};

// Here 1220 is 1600 - 380, the furthest right the window fits whole. The two answers are separate:
// at x = 1400, 200 of its 380 columns show, so it stands there, yet it is still brought in to
// 1220.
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
    // x becomes 1024 - 380 = 644. The window is 640 high and the screen 600, so it cannot fit, and
    // its top is kept in view at y = 0.
    QTest::newRow("smaller resolution")
        << QList<QRect>{QRect(0, 0, 1024, 600)} << QPoint(1200, 60) << false << QPoint(644, 0);
    // With no screen to measure against, the position comes back unchanged.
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

void TestWindowPlacement::atTheRightEdge_data() {
    QTest::addColumn<QRect>("area"); // the usable area of the window's screen
    QTest::addColumn<QRect>("frame");
    QTest::newRow("nothing taken from the screen") << QRect(0, 0, 1600, 900) << QRect(1200, 60, 380, 640);
    QTest::newRow("a panel at the right") << QRect(0, 0, 1872, 1080) << QRect(1472, 60, 380, 640);
    // The margins count from the usable area, not from the screen: y is 40 + 60 = 100.
    QTest::newRow("a taskbar at the top") << QRect(0, 40, 1920, 1040) << QRect(1520, 100, 380, 640);
    QTest::newRow("a panel at the left") << QRect(64, 0, 1856, 1080) << QRect(1520, 60, 380, 640);
    // 1366 × 768 at 125 %: 614 high, less a 48-pixel taskbar at the bottom.
    QTest::newRow("1366 x 768 at 125 %") << QRect(0, 0, 1093, 614) << QRect(693, 60, 380, 554);
    // Below the margin 566 - 60 = 506 rows are left, fewer than the minimum of 520. The height
    // stops at 520 and the window moves up into the margin instead, to 566 - 520 = 46.
    QTest::newRow("and its taskbar") << QRect(0, 0, 1093, 566) << QRect(693, 46, 380, 520);
    // The minimum size wins over the area: the window starts at its corner and reaches beyond it
    // to the right and below.
    QTest::newRow("smaller than the window's minimum") << QRect(0, 0, 300, 400) << QRect(0, 0, 360, 520);
    // The width shrinks to 390 - 20 = 370, still above the minimum of 360, so the right margin is
    // kept.
    QTest::newRow("narrower than the window and its margin")
        << QRect(0, 0, 390, 900) << QRect(0, 60, 370, 640);
    QTest::newRow("a second screen, to the right and lower")
        << QRect(1600, 200, 1280, 760) << QRect(2480, 260, 380, 640);
}

// Where the window first stands, and how large: 20 from the right edge and
// 60 from the top of the part of the screen that panels leave, smaller
// where that part is.
void TestWindowPlacement::atTheRightEdge() {
    QFETCH(QRect, area);
    QFETCH(QRect, frame);
    // The first size is the one wanted, the second the least the window may shrink to.
    QCOMPARE(atRightEdge(area, QSize(380, 640), QSize(360, 520)), frame);
}

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
