#include "platform/native_window_hints.h"
#include "platform/window_control.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace {

// QWindow does nearly everything; the window system's own hints do the
// rest (on X11 a window shown without activation must also tell the window
// manager not to hand it the focus).
class QtWindowControl : public WindowControl {
public:
    explicit QtWindowControl(QWindow* window)
        : _window(window)
        , _hints(createNativeWindowHints(window)) {
        _window->installEventFilter(this);
        connect(_window, &QWindow::activeChanged, this, &WindowControl::activeChanged);
        for (QScreen* screen : QGuiApplication::screens()) {
            watchScreen(screen);
        }
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            watchScreen(screen);
            Q_EMIT screenAreasChanged();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, &WindowControl::screenAreasChanged);
    }

    void prepare(QSize size, QSize minimumSize) override {
        _window->setFlags(Qt::Window | Qt::FramelessWindowHint);
        _window->setWindowState(Qt::WindowNoState);
        _window->setMinimumSize(minimumSize);
        _hints->resizing(size);
        _window->resize(size);
        _hints->prepare();
    }

    QSize size() const override { return _window->size(); }
    void setSize(QSize size) override {
        _hints->resizing(size);
        _window->resize(size);
    }
    QPoint position() const override { return _hints->position().value_or(_window->position()); }
    void setPosition(QPoint position) override { _window->setPosition(position); }
    bool isVisible() const override {
        if (!_window->isVisible()) {
            return false;
        }
        const std::optional<bool> minimized = _hints->isMinimized();
        return minimized ? !*minimized : _window->windowState() != Qt::WindowMinimized;
    }
    bool isActive() const override { return _window->isActive(); }

    bool isOnCurrentWorkspace() const override {
        if (!_window->isVisible()) {
            return true;
        }
        return _hints->isOnCurrentWorkspace();
    }

    void bringToCurrentWorkspace() override {
        if (!_window->isVisible() || isOnCurrentWorkspace()) {
            return;
        }
        _hints->bringToCurrentWorkspace();
    }

    void show() override {
        setAcceptsFocus(true);
        _window->setProperty("_q_showWithoutActivating", false);
        _window->setWindowState(Qt::WindowNoState);
        _hints->showOnEveryWorkspace();
        _window->show();
        _window->requestActivate();
        _hints->flush();
    }

    void showWithoutActivating() override {
        setAcceptsFocus(false);
        // Read by Qt's X11 plugin: no user time, so the window manager does
        // not move the focus to the newly mapped window.
        _window->setProperty("_q_showWithoutActivating", true);
        _window->setWindowState(Qt::WindowNoState);
        _hints->showOnEveryWorkspace();
        _window->show();
        _hints->flush();
    }

    void hide() override {
        _window->hide();
        // The next call's window is shown without the focus: say so now,
        // while nothing waits for it. Changing this on a hidden window costs
        // Qt's X11 plugin a round trip to the X server, which would
        // otherwise hold up the map of that call's window.
        setAcceptsFocus(false);
    }
    void minimize() override { _window->showMinimized(); }

    void focus() override {
        setAcceptsFocus(true);
        _window->requestActivate();
    }

    void blur() override {
        setAcceptsFocus(false);
        _hints->releaseFocus();
    }

    void acceptFocusOnClick() override { setAcceptsFocus(true); }

    void setAlwaysOnTop(bool on) override {
        if (_hints->setAlwaysOnTop(on)) {
            return;
        }
        _window->setFlag(Qt::WindowStaysOnTopHint, on);
    }
    void startSystemDrag() override { _window->startSystemMove(); }

    std::optional<QRect> availableArea() const override {
        const QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
        if (!screen || screen->availableGeometry().isEmpty()) {
            return std::nullopt;
        }
        return screen->availableGeometry();
    }

    std::optional<QSizeF> screenSize() const override {
        const QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
        if (!screen || screen->size().isEmpty()) {
            return std::nullopt;
        }
        // Qt's screen geometry is already in logical pixels: the physical
        // size divided by the device pixel ratio.
        return QSizeF(screen->size());
    }

    QList<QRect> screenAreas() const override {
        QList<QRect> areas;
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (!screen->availableGeometry().isEmpty()) {
                areas << screen->availableGeometry();
            }
        }
        return areas;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _window && event->type() == QEvent::Close) {
            // The window never closes: the shell decides what a close means.
            event->ignore();
            Q_EMIT closeRequested();
            return true;
        }
        return false;
    }

private:
    void watchScreen(QScreen* screen) {
        // A change of resolution or scale changes the usable area too.
        connect(screen, &QScreen::availableGeometryChanged, this, &WindowControl::screenAreasChanged);
    }

    void setAcceptsFocus(bool accepts) {
        // As it is: Qt tells the window system nothing, and neither do the
        // hints (a window manager asked to keep a window above that is
        // above already still rewrites its state, which the program then
        // reads back, on the way of every call's window to the screen).
        if (_window->flags().testFlag(Qt::WindowDoesNotAcceptFocus) == !accepts) {
            return;
        }
        _window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
        _hints->acceptsFocusChanged();
    }

    QWindow* _window;
    std::unique_ptr<NativeWindowHints> _hints;
};

} // namespace

std::unique_ptr<WindowControl> createWindowControl(QWindow* window) {
    return std::make_unique<QtWindowControl>(window);
}
