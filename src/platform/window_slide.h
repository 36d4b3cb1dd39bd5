#pragma once

#include "platform/window_control.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <chrono>

// The window's slide in from beyond a screen's edge and back out: the
// positions, their easing and the pauses between them. The shell decides
// when and where; this moves the window. A slide stops at once (yielding
// false) when the slide object goes, so nothing touches a shell that is
// gone.
class WindowSlide : public QObject {
    Q_OBJECT

public:
    struct Timing {
        int inSteps = 15;
        std::chrono::milliseconds inPause{13};
        int outSteps = 12;
        std::chrono::milliseconds outPause{12};
    };

    explicit WindowSlide(WindowControl& window, QObject* parent = nullptr);
    WindowSlide(WindowControl& window, Timing timing, QObject* parent = nullptr);

    // The positions a slide passes, the last one its end: in, fast then
    // slowing (cubic ease-out); out, slow then fast (cubic ease-in), along x.
    static QList<QPoint> inPath(QPoint start, QPoint target, int steps);
    static QList<QPoint> outPath(QPoint start, int endX, int steps);

    // True when the slide ran to its end.
    QCoro::Task<bool> slideIn(QPoint start, QPoint target);
    QCoro::Task<bool> slideOut(QPoint start, int endX);

private:
    QCoro::Task<bool> run(QList<QPoint> path, std::chrono::milliseconds pause);

    WindowControl& _window;
    Timing _timing;
    QTimer _pause;
};
