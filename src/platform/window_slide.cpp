/*
 * Works out all of a slide's positions first, then a coroutine sets them on the window one by one,
 * waiting on a timer after each. Both directions share run() and differ in path and pause. The
 * counter _run ties a coroutine to its slide: stopping or starting another changes it, which the
 * waiting coroutine notices on waking.
 */
#include "platform/window_slide.h"

#include "common/signal_wait.h"

#include <QPointer>
#include <cmath>

WindowSlide::WindowSlide(WindowControl& window, QObject* parent)
    : WindowSlide(window, Timing{}, parent) {}

WindowSlide::WindowSlide(WindowControl& window, Timing timing, QObject* parent)
    : QObject(parent)
    , _window(window)
    , _timing(timing) {
    _pause.setSingleShot(true);
    connect(&_pause, &QTimer::timeout, this, [this] { Q_EMIT stepEnded(QPrivateSignal()); });
}

QList<QPoint> WindowSlide::inPath(QPoint start, QPoint target, int steps) {
    QList<QPoint> path;
    // Counting from 1 leaves out the start and ends on the target: x from 0 to 100 in 2 steps
    // gives 88 (87.5 rounded), then 100.
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double eased = 1 - std::pow(1 - t, 3);
        path << QPoint(static_cast<int>(std::lround(start.x() + (target.x() - start.x()) * eased)),
                       target.y());
    }
    return path;
}

QList<QPoint> WindowSlide::outPath(QPoint start, int endX, int steps) {
    QList<QPoint> path;
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        path << QPoint(static_cast<int>(std::lround(start.x() + (endX - start.x()) * t * t * t)), start.y());
    }
    return path;
}

QCoro::Task<bool> WindowSlide::slideIn(QPoint start, QPoint target) {
    return run(inPath(start, target, _timing.inSteps), _timing.inPause);
}

QCoro::Task<bool> WindowSlide::slideOut(QPoint start, int endX) {
    return run(outPath(start, endX, _timing.outSteps), _timing.outPause);
}

void WindowSlide::stop() {
    if (!_running) {
        return;
    }
    // Counted before the signal, which may resume the coroutine at once to compare its number.
    ++_run;
    _running = false;
    _pause.stop();
    Q_EMIT stepEnded(QPrivateSignal());
}

// The path is taken by value because the coroutine outlives the caller's temporary list.
QCoro::Task<bool> WindowSlide::run(QList<QPoint> path, std::chrono::milliseconds pause) {
    stop();
    QPointer<WindowSlide> self(this);
    const quint64 run = ++_run;
    _running = true;
    for (const QPoint& at : path) {
        _window.setPosition(at);
        _pause.start(pause);
        // The wait is on this object: its end wakes us either way, and then
        // nothing of `this` is touched. A pause that never ends (a timer
        // held up far beyond its time) ends the step all the same.
        co_await waitForSignal(this, &WindowSlide::stepEnded, pause * 20 + std::chrono::seconds(1));
        // self comes first: once the object is gone, _run can no longer be read.
        if (!self || run != _run) {
            co_return false; // gone, or stopped
        }
    }
    _running = false;
    co_return true;
}
