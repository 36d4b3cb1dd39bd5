#include "platform/window_control.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#ifdef Q_OS_LINUX
#include <xcb/xcb.h>
#endif

namespace {

// QWindow does nearly everything; on X11 a window shown without activation
// must also tell the window manager not to hand it the focus.
class QtWindowControl : public WindowControl {
public:
    explicit QtWindowControl(QWindow* window)
        : _window(window) {
        _window->installEventFilter(this);
    }

    void prepare(QSize size, QSize minimumSize) override {
        _window->setFlags(Qt::Window | Qt::FramelessWindowHint);
        _window->setWindowState(Qt::WindowNoState);
        _window->resize(size);
        _window->setMinimumSize(minimumSize);
    }

    QSize size() const override { return _window->size(); }
    QPoint position() const override {
#ifdef Q_OS_LINUX
        // Where the X server has the window: right after a map Qt's own idea
        // can still be the window manager's frame-relative (0, 0).
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 && x11->connection() && _window->isVisible() && _window->handle()) {
            xcb_connection_t* connection = x11->connection();
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            const auto cookie =
                xcb_translate_coordinates(connection, xcb_window_t(_window->winId()), screen->root, 0, 0);
            if (xcb_translate_coordinates_reply_t* reply =
                    xcb_translate_coordinates_reply(connection, cookie, nullptr)) {
                const qreal ratio = _window->devicePixelRatio();
                const QPoint at(qRound(reply->dst_x / ratio), qRound(reply->dst_y / ratio));
                free(reply);
                return at;
            }
        }
#endif
        return _window->position();
    }
    void setPosition(QPoint position) override {
        _window->setPosition(position);
    }
    bool isVisible() const override {
        return _window->isVisible() && _window->windowState() != Qt::WindowMinimized;
    }

    void show() override {
        setAcceptsFocus(true);
        _window->setProperty("_q_showWithoutActivating", false);
        _window->setWindowState(Qt::WindowNoState);
        _window->show();
        _window->requestActivate();
    }

    void showWithoutActivating() override {
        setAcceptsFocus(false);
        // Read by Qt's X11 plugin: no user time, so the window manager does
        // not move the focus to the newly mapped window.
        _window->setProperty("_q_showWithoutActivating", true);
        _window->setWindowState(Qt::WindowNoState);
        _window->show();
    }

    void hide() override {
        _window->hide();
    }
    void minimize() override {
        _window->showMinimized();
    }

    void focus() override {
        setAcceptsFocus(true);
        _window->requestActivate();
    }

    void blur() override {
        setAcceptsFocus(false);
#ifdef Q_OS_LINUX
        // Still focused (it was active before): hand the focus back to
        // whatever is under the pointer.
        if (_window->isActive()) {
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            if (x11 && x11->connection()) {
                xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_POINTER_ROOT,
                                    XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
                xcb_flush(x11->connection());
            }
        }
#endif
    }

    void acceptFocusOnClick() override {
        setAcceptsFocus(true);
    }

    void setAlwaysOnTop(bool on) override {
        _window->setFlag(Qt::WindowStaysOnTopHint, on);
    }
    void startSystemDrag() override {
        _window->startSystemMove();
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
    void setAcceptsFocus(bool accepts) {
        _window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    }

    QWindow* _window;
};

} // namespace

std::unique_ptr<WindowControl> createWindowControl(QWindow* window) {
    return std::make_unique<QtWindowControl>(window);
}
