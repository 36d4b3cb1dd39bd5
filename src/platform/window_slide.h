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
// gone, and when the shell stops it: then whoever stopped it decides where
// the window is and whether it is shown.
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

    // True when the slide ran to its end. One slide at a time: a new one
    // stops the one that runs.
    QCoro::Task<bool> slideIn(QPoint start, QPoint target);
    QCoro::Task<bool> slideOut(QPoint start, int endX);

    // Ends the running slide where it is: it moves the window no further and
    // yields false before this returns. Nothing when no slide runs.
    void stop();

Q_SIGNALS:
    // A pause between two steps is over, or the slide was stopped.
    void stepEnded(QPrivateSignal);

private:
    QCoro::Task<bool> run(QList<QPoint> path, std::chrono::milliseconds pause);

    WindowControl& _window;
    Timing _timing;
    QTimer _pause;
    // Counts the slides begun and stopped: a slide goes on only while it is
    // the latest.
    quint64 _run = 0;
    bool _running = false;
};
