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
}

QList<QPoint> WindowSlide::inPath(QPoint start, QPoint target, int steps) {
    QList<QPoint> path;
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

QCoro::Task<bool> WindowSlide::run(QList<QPoint> path, std::chrono::milliseconds pause) {
    QPointer<WindowSlide> self(this);
    for (const QPoint& at : path) {
        _window.setPosition(at);
        _pause.start(pause);
        // The pause's timer goes with this object: its end wakes us either
        // way, and then nothing of `this` is touched.
        const bool paused =
            co_await waitForSignal(&_pause, &QTimer::timeout, pause * 20 + std::chrono::seconds(1));
        if (!self || !paused) {
            co_return false;
        }
    }
    co_return true;
}
