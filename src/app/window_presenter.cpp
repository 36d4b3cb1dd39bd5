#include "app/window_presenter.h"

#include "app/window_placement.h"
#include "common/detached.h"
#include "common/logging.h"
#include "platform/window_control.h"

#include <QTimer>
#include <utility>

using window_placement::atRightEdge;
using window_placement::fittedSize;
using window_placement::keptOnScreen;
using window_placement::screenOf;

namespace {

constexpr QSize windowSize{380, 640};
constexpr QSize minimumWindowSize{360, 520};
constexpr int offScreenGap = 10;

// Positions and sizes are logged as the logical (fractional) values they are.
QString number(double value) {
    return QString::number(value, 'f', 1);
}

QString pointText(QPoint p) {
    return QStringLiteral("Offset(%1, %2)").arg(number(p.x()), number(p.y()));
}

QString sizeText(QSize s) {
    return QStringLiteral("%1 x %2").arg(number(s.width()), number(s.height()));
}

QString areaText(const QRect& r) {
    return QStringLiteral("%1 at %2").arg(sizeText(r.size()), pointText(r.topLeft()));
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

WindowPresenter::WindowPresenter(WindowControl& window, std::function<bool()> trayAvailable,
                                 WindowSlide::Timing timing, QObject* parent)
    : QObject(parent)
    , _window(window)
    , _trayAvailable(std::move(trayAvailable))
    , _slide(window, timing) {
    _window.prepare(windowSize, minimumWindowSize);
    connect(&_window, &WindowControl::closeRequested, this,
            [this] { detach(onCloseRequested(), "Closing"); });
    // Looked at once the change is over: a screen that goes is still
    // listed while it says so, and one change may be told several times.
    auto* areasSettled = new QTimer(this);
    areasSettled->setSingleShot(true);
    areasSettled->setInterval(0);
    connect(&_window, &WindowControl::screenAreasChanged, areasSettled, qOverload<>(&QTimer::start));
    connect(areasSettled, &QTimer::timeout, this, &WindowPresenter::followScreenAreas);
}

template <typename T> void WindowPresenter::detach(QCoro::Task<T>&& task, const char* what) {
    startDetached(std::move(task), this, lcWindow(), what);
}

void WindowPresenter::placeAtRightEdge() {
    if (const std::optional<QSizeF> screen = _window.screenSize()) {
        _screenSize = *screen;
        TLOG(lcWindow) << "Screen size: " << number(_screenSize.width()) << " x "
                       << number(_screenSize.height());
    } else {
        TLOG(lcWindow) << "Failed to get screen size, using defaults: no screen to measure";
    }
    const std::optional<QRect> area = _window.availableArea();
    if (area && area->size() != _screenSize.toSize()) {
        TLOG(lcWindow) << "Available area (without the taskbar and panels): " << areaText(*area);
    }
    const QRect frame = atRightEdge(area.value_or(wholeScreen()), windowSize, minimumWindowSize);
    fitWindow(frame.size());
    _edgePosition = frame.topLeft();
    _savedPosition = frame.topLeft();
    TLOG(lcWindow) << "Setting position to: " << pointText(frame.topLeft());
    _window.setPosition(frame.topLeft());
}

// The screen as measured at start, when no screen can be read now.
QRect WindowPresenter::wholeScreen() const {
    return QRect(QPoint(0, 0), _screenSize.toSize());
}

void WindowPresenter::fitWindow(QSize size) {
    if (size != _window.size()) {
        TLOG(lcWindow) << "Window size to fit the available area: " << sizeText(size);
        _window.setSize(size);
    }
}

void WindowPresenter::showAtStartUp() {
    TLOG(lcWindow) << "Showing window at position: " << pointText(_savedPosition.value_or(QPoint()));
    // Asked now so that the window, once shown, offers "Quit" when there is
    // no tray.
    hasTray();
    _window.show();
    _window.focus();
    _isWindowVisible = true;
}

void WindowPresenter::startInTray() {
    if (_window.isVisible() || _sliding != Slide::none) {
        return; // brought in meanwhile
    }
    if (hasTray()) {
        TLOG(lcWindow) << "Starting minimized to tray";
        _isWindowVisible = false;
    } else {
        TLOG(lcWindow) << "No tray to start minimized to: showing the window";
        showAtStartUp();
    }
}

void WindowPresenter::showForSetup() {
    if (_window.isVisible() || _sliding != Slide::none) {
        return;
    }
    // A program that is not set up would sit unseen in the tray.
    TLOG(lcWindow) << "Not set up yet: showing the window";
    showAtStartUp();
}

void WindowPresenter::slideIn(bool focus) {
    detach(slideWindowIn(focus), "Sliding in");
}

void WindowPresenter::slideOut() {
    detach(slideWindowOut(), "Sliding out");
}

void WindowPresenter::toggle() {
    detach(toggleWindow(), "Sliding");
}

void WindowPresenter::hideToTray() {
    Q_EMIT puttingAway();
    if (minimizedForWantOfTray()) {
        return;
    }
    stopSlide();
    _window.setAlwaysOnTop(false);
    _window.hide();
    _isWindowVisible = false;
}

void WindowPresenter::showInPlace() {
    // A slide-out would hide the window again at its end: it stops, and the
    // window stands where it is shown from.
    const bool stoppedSlideOut = _sliding == Slide::out;
    if (stoppedSlideOut) {
        stopSlide();
    }
    const bool place = stoppedSlideOut || (!_window.isVisible() && _sliding == Slide::none);
    const QRect frame = place ? targetFrame() : QRect();
    const QPoint target = frame.topLeft();
    if (place) {
        // Not where the last slide-out left it, beyond the screen's edge.
        fitWindow(frame.size());
        _window.setPosition(target);
    } else if (_window.isVisible() && !_window.isOnCurrentWorkspace()) {
        TLOG(lcWindow) << "Visible on another workspace: bringing it to this one";
        _window.bringToCurrentWorkspace();
    }
    _window.show();
    if (place) {
        // Again once mapped: the window manager may have placed it itself.
        _window.setPosition(target);
    }
    _window.focus();
    _isWindowVisible = true;
}

QCoro::Task<> WindowPresenter::onCloseRequested() {
    TLOG(lcWindow) << "Close requested - hiding to tray";
    if (_sliding != Slide::none) {
        hideToTray();
        co_return;
    }
    co_await slideWindowOut();
}

bool WindowPresenter::hasTray() const {
    return _trayAvailable();
}

// With no tray to hide to, a window put away would be lost to the user: it
// goes to the taskbar instead, where it stands.
bool WindowPresenter::minimizedForWantOfTray() {
    if (hasTray()) {
        return false;
    }
    TLOG(lcWindow) << "No tray to hide to: minimizing the window";
    stopSlide();
    _window.setAlwaysOnTop(false);
    _window.minimize();
    _isWindowVisible = false;
    return true;
}

// Ends the running slide where the window stands. Its coroutine comes back
// before this returns and touches nothing more: the caller decides where the
// window is and whether it is shown.
void WindowPresenter::stopSlide() {
    if (_sliding != Slide::none) {
        _sliding = Slide::none;
        _slide.stop();
    }
}

// Where a slide starts or ends: just past the right edge of the screen the
// window stands on.
int WindowPresenter::beyondRightEdge(const QRect& frame, const QList<QRect>& areas) const {
    const QRect screen = screenOf(frame, areas);
    return (screen.isEmpty() ? _screenSize.toSize().width() : screen.x() + screen.width()) + offScreenGap;
}

// Where the window stands when it is shown, and its size there: at the
// right edge of the usable area of its screen as that is now, or, once the
// user put it elsewhere, at that place brought inside a screen that is
// there now.
QRect WindowPresenter::targetFrame() {
    const QList<QRect> areas = _window.screenAreas();
    if (!_savedPosition || _savedPosition == _edgePosition) {
        QRect area = _window.availableArea().value_or(wholeScreen());
        if (_edgePosition && !areas.isEmpty()) {
            area = screenOf(QRect(*_edgePosition, _window.size()), areas);
        }
        const QRect frame = atRightEdge(area, windowSize, minimumWindowSize);
        _edgePosition = frame.topLeft();
        return frame;
    }
    const QSize size = areas.isEmpty() ? _window.size()
                                       : fittedSize(screenOf(QRect(*_savedPosition, _window.size()), areas),
                                                    windowSize, minimumWindowSize);
    return QRect(keptOnScreen(QRect(*_savedPosition, size), areas), size);
}

// A usable area changed while the window is shown: at the right edge it
// stays there, elsewhere it is kept inside its screen; either way it fits
// the area. A hidden window is placed when it is next shown.
void WindowPresenter::followScreenAreas() {
    if (_sliding != Slide::none) {
        _areasChangedInSlide = true; // looked at when the slide ends
        return;
    }
    if (!_window.isVisible()) {
        return;
    }
    const QRect frame(_window.position(), _window.size());
    const bool atEdge = frame.topLeft() == _edgePosition;
    const QList<QRect> areas = _window.screenAreas();
    QRect target = frame;
    if (atEdge) {
        const QRect area =
            areas.isEmpty() ? _window.availableArea().value_or(wholeScreen()) : screenOf(frame, areas);
        target = atRightEdge(area, windowSize, minimumWindowSize);
        _edgePosition = target.topLeft();
    } else if (!areas.isEmpty()) {
        const QSize size = fittedSize(screenOf(frame, areas), windowSize, minimumWindowSize);
        target = QRect(keptOnScreen(QRect(frame.topLeft(), size), areas), size);
    }
    if (target == frame) {
        return;
    }
    TLOG(lcWindow) << "Usable screen area changed: moving the window to " << areaText(target);
    _window.setSize(target.size());
    _window.setPosition(target.topLeft());
    if (_savedPosition == frame.topLeft()) {
        _savedPosition = target.topLeft();
    }
}

QCoro::Task<> WindowPresenter::slideWindowIn(bool focus) {
    const bool actuallyVisible = _window.isVisible();
    TLOG(lcWindow) << "slideWindowIn called, focus=" << boolText(focus)
                   << ", stateVisible=" << boolText(_isWindowVisible)
                   << ", actuallyVisible=" << boolText(actuallyVisible)
                   << ", animating=" << boolText(_sliding != Slide::none);
    if (_sliding == Slide::in) {
        TLOG(lcWindow) << "Already animating, ignoring";
        co_return;
    }
    // Asked for while it slides out (a call rings, the user wants it back):
    // it turns round where it stands.
    const bool turning = _sliding == Slide::out;
    if (turning) {
        TLOG(lcWindow) << "Sliding out stopped, sliding back in";
        stopSlide();
    } else if (actuallyVisible) {
        if (_window.isOnCurrentWorkspace()) {
            TLOG(lcWindow) << "Already visible, just focusing";
        } else {
            // Sent to another workspace by the user: the call (or the user
            // asking for the window) is on this one.
            TLOG(lcWindow) << "Visible on another workspace: bringing it to this one";
            _window.bringToCurrentWorkspace();
            if (!focus) {
                // As when it slides in for a call: above the user's work.
                _window.setAlwaysOnTop(true);
            }
        }
        _isWindowVisible = true;
        if (focus) {
            _window.focus();
        }
        co_return;
    }
    _isWindowVisible = false;
    _sliding = Slide::in;

    const QRect frame = targetFrame();
    fitWindow(frame.size());
    const QPoint target = frame.topLeft();
    const int startX = turning ? _window.position().x() : beyondRightEdge(frame, _window.screenAreas());
    TLOG(lcWindow) << "Animating from " << number(startX) << " to " << number(target.x())
                   << ", y=" << number(target.y());

    if (turning) {
        // Still shown, with or without the focus as it was.
        if (focus) {
            _window.setAlwaysOnTop(false);
            _window.focus();
        } else {
            _window.setAlwaysOnTop(true);
        }
    } else {
        _window.setPosition(QPoint(startX, target.y()));
        if (focus) {
            _window.show();
            _window.setAlwaysOnTop(false);
            _window.focus();
        } else {
            // Shown without ever taking the focus: the user keeps typing
            // where they were, with the window above.
            _window.setAlwaysOnTop(true);
            _window.showWithoutActivating();
            _window.blur();
        }
    }
    if (!co_await _slide.slideIn(QPoint(startX, target.y()), target)) {
        co_return; // stopped (by a close or a hide), or the presenter is gone
    }
    if (!focus) {
        // It did not take the focus; a click into it gives it, as with any
        // window.
        _window.acceptFocusOnClick();
    }
    _savedPosition = target;
    _isWindowVisible = true;
    _sliding = Slide::none;
    TLOG(lcWindow) << "slideWindowIn complete, position=" << pointText(target);
    // A window manager that places windows itself (sway centres a floating
    // X11 window) had the last word: where it put the window is its choice,
    // not a place the user gave it.
    const QPoint placed = _window.position();
    _placedByWindowManager = placed != target ? std::optional(placed) : std::nullopt;
    if (std::exchange(_areasChangedInSlide, false)) {
        followScreenAreas();
    }
}

QCoro::Task<> WindowPresenter::slideWindowOut() {
    TLOG(lcWindow) << "slideWindowOut called, visible=" << boolText(_isWindowVisible)
                   << ", animating=" << boolText(_sliding != Slide::none);
    if (_sliding != Slide::none || !_isWindowVisible) {
        co_return;
    }
    Q_EMIT puttingAway();
    if (minimizedForWantOfTray()) {
        co_return;
    }
    _sliding = Slide::out;
    const QPoint start = _window.position();
    const QList<QRect> areas = _window.screenAreas();
    const QRect frame(start, _window.size());
    // Only a place on a screen is worth coming back to, and only one the
    // user chose.
    if (start == _placedByWindowManager) {
        TLOG(lcWindow) << "Position " << pointText(start) << " is the window manager's choice, not saved";
    } else if (window_placement::standsOnScreen(frame, areas)) {
        _savedPosition = start;
        TLOG(lcWindow) << "Saved position before hiding: " << pointText(start);
    } else {
        TLOG(lcWindow) << "Position " << pointText(start) << " is off the screen, not saved";
    }
    const int endX = beyondRightEdge(frame, areas);
    if (!co_await _slide.slideOut(start, endX)) {
        co_return; // stopped (shown again, or hidden at once), or the presenter is gone
    }
    _window.setAlwaysOnTop(false);
    _window.hide();
    _isWindowVisible = false;
    _sliding = Slide::none;
    _areasChangedInSlide = false; // placed when next shown
}

QCoro::Task<> WindowPresenter::toggleWindow() {
    if (_sliding != Slide::none) {
        co_return;
    }
    const bool actuallyVisible = _window.isVisible();
    TLOG(lcWindow) << "toggleWindowAnimated: stateVisible=" << boolText(_isWindowVisible)
                   << ", actuallyVisible=" << boolText(actuallyVisible);
    // Shown on a workspace the user is not on, it is out of sight: it
    // comes to the user's (see slideWindowIn).
    if (actuallyVisible && _window.isOnCurrentWorkspace()) {
        co_await slideWindowOut();
    } else {
        _isWindowVisible = false;
        co_await slideWindowIn(true);
    }
}
