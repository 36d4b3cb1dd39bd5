#pragma once

#include "platform/window_slide.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QSizeF>
#include <functional>
#include <optional>

class WindowControl;

// How the program's one window comes and goes: where it stands (the right
// edge at first, then wherever the user left it on a screen), its slides in
// and out, whether it takes the keyboard focus, and what putting it away
// means with and without a tray to put it in. The shell says when; this
// decides how, and keeps what it believes of the window in step with what
// the window is.
class WindowPresenter : public QObject {
    Q_OBJECT

public:
    // Prepares the window (frameless, its size), still hidden, and answers
    // its close button. `trayAvailable` is asked whenever putting the window
    // away depends on it (the desktop's tray may come and go during the run).
    WindowPresenter(WindowControl& window, std::function<bool()> trayAvailable,
                    WindowSlide::Timing timing = {}, QObject* parent = nullptr);

    // Measures the screen and sets the window at the right edge of its
    // usable area (without the taskbar and panels), where it first comes in;
    // made smaller where that area is. It follows changes of the area.
    void placeAtRightEdge();

    // At start: shown at once where it was placed, with the focus.
    void showAtStartUp();
    // Started minimised: it stays in the tray, or is shown when there is
    // none. Nothing when it was brought in meanwhile.
    void startInTray();
    // Shown at start to say the program is not set up, unless it is shown
    // (or coming) already.
    void showForSetup();

    // Slides in from beyond the screen's edge (or turns round in the
    // middle of a slide-out). Without the focus it comes above the other
    // windows and leaves the keyboard where it is, until clicked.
    void slideIn(bool focus);
    void slideOut();
    // The hotkey and the tray's click: out when shown, in with the focus
    // when not; nothing while a slide runs.
    void toggle();
    // At once, also in the middle of a slide: the slide stops where it is.
    void hideToTray();
    // Shown at once with the focus, without a slide (a page opened on it):
    // where it stood, or where it was last shown from.
    void showInPlace();

    bool isSliding() const { return _sliding != Slide::none; }

Q_SIGNALS:
    // The user put the window away (a close, "Close to tray", the hotkey):
    // whatever waited to be seen in it has been.
    void puttingAway();

private:
    // Which slide runs, if any; while one runs, further slides in the same
    // direction and toggles are ignored.
    enum class Slide { none, in, out };

    template <typename T> void detach(QCoro::Task<T>&& task, const char* what);

    QCoro::Task<> onCloseRequested();
    QCoro::Task<> slideWindowIn(bool focus);
    QCoro::Task<> slideWindowOut();
    QCoro::Task<> toggleWindow();

    bool hasTray() const;
    bool minimizedForWantOfTray();
    void stopSlide();
    int beyondRightEdge(const QRect& frame, const QList<QRect>& areas) const;
    QRect targetFrame();
    QRect wholeScreen() const;
    void fitWindow(QSize size);
    void followScreenAreas();

    WindowControl& _window;
    std::function<bool()> _trayAvailable;
    WindowSlide _slide;
    bool _isWindowVisible = false;
    Slide _sliding = Slide::none;
    std::optional<QPoint> _savedPosition;
    // Where the window stands at the right edge of its screen's usable
    // area, as last worked out: a saved position equal to it follows the
    // area, any other is the user's own place.
    std::optional<QPoint> _edgePosition;
    // Where the window manager put the window when it would not stand
    // where the last slide-in took it.
    std::optional<QPoint> _placedByWindowManager;
    bool _areasChangedInSlide = false;
    // The size measured at start: the screen the window first stands on,
    // and slides from, when no screen can be read.
    QSizeF _screenSize{1920, 1080};
};
