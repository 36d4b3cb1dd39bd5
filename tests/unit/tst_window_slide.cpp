// The slide on its own, over a real (offscreen) window.
#include "platform/window_slide.h"
#include "support/run_task.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using namespace std::chrono_literals;

class TestWindowSlide : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void paths_data();
    void paths();
    void movesTheWindow();
    void endsEarly_data();
    void endsEarly();
};

// The program's slides on a screen 1600 wide: the window (380 wide, 20 from
// the right edge) stands at x = 1600 - 380 - 20 = 1200 and slides from and
// to 10 beyond the edge, x = 1610. Each step's x is the start plus the
// distance (-410 in, +410 out) times the eased fraction of step i of n,
// rounded to the nearest pixel: in, 1 - (1 - i/n)³ (cubic ease-out: step 1
// is 1610 - 410 × 0.18726 = 1533.35); out, (i/n)³ (cubic ease-in: step 1 is
// 1200 + 410 × 0.00058 = 1200.24). y stays.
void TestWindowSlide::paths_data() {
    QTest::addColumn<bool>("in");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QList<int>>("xs");
    QTest::newRow("in, 15 steps") << true << 15 << QList<int>{1533, 1467, 1410, 1362, 1321, 1289, 1262, 1242,
                                                              1226, 1215, 1208, 1203, 1201, 1200, 1200};
    QTest::newRow("out, 12 steps") << false << 12 << QList<int>{1200, 1202, 1206, 1215, 1230, 1251,
                                                                1281, 1321, 1373, 1437, 1516, 1610};
    // The same curves at a coarser grain: t = 0.2, 0.4, ... and 0.25, 0.5, ...
    QTest::newRow("in, 5 steps") << true << 5 << QList<int>{1410, 1289, 1226, 1203, 1200};
    QTest::newRow("out, 4 steps") << false << 4 << QList<int>{1206, 1251, 1373, 1610};
}

void TestWindowSlide::paths() {
    QFETCH(bool, in);
    QFETCH(int, steps);
    QFETCH(QList<int>, xs);
    const QList<QPoint> path = in ? WindowSlide::inPath(QPoint(1610, 60), QPoint(1200, 60), steps)
                                  : WindowSlide::outPath(QPoint(1200, 60), 1610, steps);
    QList<QPoint> expected;
    for (int x : xs) {
        expected << QPoint(x, 60);
    }
    QCOMPARE(path, expected);
}

void TestWindowSlide::movesTheWindow() {
    QWindow window;
    window.resize(380, 640);
    window.show();
    const auto control = createWindowControl(&window);
    WindowSlide slide(*control,
                      WindowSlide::Timing{.inSteps = 5, .inPause = 1ms, .outSteps = 4, .outPause = 1ms});
    QList<int> xs;
    connect(&window, &QWindow::xChanged, this, [&](int x) { xs << x; });
    QVERIFY(test_support::runTask(slide.slideIn(QPoint(1610, 60), QPoint(1200, 60))));
    QCOMPARE(window.position(), QPoint(1200, 60));
    // Every step of the path ("in, 5 steps" above), in order (showing may
    // have moved it first).
    QVERIFY(xs.size() >= 5);
    QCOMPARE(xs.mid(xs.size() - 5), (QList<int>{1410, 1289, 1226, 1203, 1200}));
    xs.clear();
    QVERIFY(test_support::runTask(slide.slideOut(QPoint(1200, 60), 1610)));
    QCOMPARE(xs, (QList<int>{1206, 1251, 1373, 1610}));
    QCOMPARE(window.position(), QPoint(1610, 60));
}

void TestWindowSlide::endsEarly_data() {
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("the slide goes with its owner") << true;
    QTest::newRow("the shell stops it") << false;
}

// A slide ended in the middle (its owner goes, or the shell stops it): it
// reports so at once and moves the window no further. A stopped slide's
// object takes the next slide as usual.
void TestWindowSlide::endsEarly() {
    QFETCH(bool, destroyed);
    QWindow window;
    window.show();
    const auto control = createWindowControl(&window);
    auto slide = std::make_unique<WindowSlide>(*control, WindowSlide::Timing{.inSteps = 50, .inPause = 20ms});
    int moves = 0;
    connect(&window, &QWindow::xChanged, this, [&] { ++moves; });
    std::optional<bool> finished;
    QCoro::connect(slide->slideIn(QPoint(1610, 60), QPoint(1200, 60)), this,
                   [&](bool ran) { finished = ran; });
    QVERIFY(QTest::qWaitFor([&] { return moves >= 3; }, 3000));
    QVERIFY(!finished.has_value());
    const QPoint stoppedAt = window.position();
    if (destroyed) {
        slide.reset();
    } else {
        slide->stop();
    }
    QCOMPARE(finished, std::optional<bool>(false));
    // No step is left to come (the slide's pause is 20 ms).
    QTest::qWait(60);
    QCOMPARE(window.position(), stoppedAt);

    if (!destroyed) {
        QVERIFY(test_support::runTask(slide->slideOut(stoppedAt, 1610)));
        QCOMPARE(window.position(), QPoint(1610, 60));
    }
}

// Positions are read back as they are set on the offscreen platform, the
// test environment's. Wine does not hand QT_QPA_PLATFORM on to Windows
// programs, and there a real window's moves are reported late.
int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    TestWindowSlide test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_slide.moc"
