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
    void paths();
    void movesTheWindow();
    void stopsWhenGone();
};

void TestWindowSlide::paths() {
    const QList<QPoint> in = WindowSlide::inPath(QPoint(1610, 60), QPoint(1200, 60), 15);
    QCOMPARE(in.size(), 15);
    QCOMPARE(in.last(), QPoint(1200, 60));
    // Fast, then slowing down; always towards the target.
    QVERIFY(1610 - in[0].x() > in[13].x() - in[14].x());
    for (qsizetype i = 1; i < in.size(); ++i) {
        QVERIFY(in[i].x() <= in[i - 1].x());
        QCOMPARE(in[i].y(), 60);
    }
    const QList<QPoint> out = WindowSlide::outPath(QPoint(1200, 60), 1610, 12);
    QCOMPARE(out.size(), 12);
    QCOMPARE(out.last(), QPoint(1610, 60));
    // Slow, then fast.
    QVERIFY(out[0].x() - 1200 < out[11].x() - out[10].x());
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
    // Every step of the path, in order (showing may have moved it first).
    QList<int> expected;
    for (const QPoint& p : WindowSlide::inPath(QPoint(1610, 60), QPoint(1200, 60), 5)) {
        expected << p.x();
    }
    QVERIFY(xs.size() >= 5);
    QCOMPARE(xs.mid(xs.size() - 5), expected);
    QVERIFY(test_support::runTask(slide.slideOut(QPoint(1200, 60), 1610)));
    QCOMPARE(window.position(), QPoint(1610, 60));
}

// The owner goes in the middle of a slide: the slide ends, reports it, and
// touches nothing more.
void TestWindowSlide::stopsWhenGone() {
    QWindow window;
    window.show();
    const auto control = createWindowControl(&window);
    auto slide = std::make_unique<WindowSlide>(*control, WindowSlide::Timing{.inSteps = 50, .inPause = 20ms});
    std::optional<bool> finished;
    QCoro::connect(slide->slideIn(QPoint(1610, 60), QPoint(1200, 60)), this,
                   [&](bool ran) { finished = ran; });
    QTest::qWait(60);
    const QPoint stoppedAt = window.position();
    slide.reset();
    QTRY_VERIFY(finished.has_value());
    QCOMPARE(*finished, false);
    QTest::qWait(60);
    QCOMPARE(window.position(), stoppedAt);
}

QTEST_MAIN(TestWindowSlide)
#include "tst_window_slide.moc"
