#include "platform/window_control.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QWindow>

#ifdef Q_OS_LINUX
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <xcb/xcb.h>
#endif
#ifdef Q_OS_WIN
#include <shobjidl.h>
#include <windows.h>
#endif

namespace {

// QWindow does nearly everything; on X11 a window shown without activation
// must also tell the window manager not to hand it the focus.
class QtWindowControl : public WindowControl {
public:
    explicit QtWindowControl(QWindow* window)
        : _window(window) {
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
        _window->resize(size);
        _window->setMinimumSize(minimumSize);
        keepContents();
#ifdef Q_OS_WIN
        // Windows broadcasts sleep and wake-up to top-level windows only: a
        // program started into the tray needs its window before it is first
        // shown.
        _window->create();
#endif
    }

    QSize size() const override {
        return _window->size();
    }
    void setSize(QSize size) override {
        _window->resize(size);
    }
    QPoint position() const override {
#ifdef Q_OS_LINUX
        // Where the X server has the window: right after a map Qt's own idea
        // can still be the window manager's frame-relative (0, 0).
        xcb_connection_t* connection = x11Connection();
        if (connection && _window->isVisible() && _window->handle()) {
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
    bool isActive() const override {
        return _window->isActive();
    }

    bool isOnCurrentWorkspace() const override {
        if (!_window->isVisible()) {
            return true;
        }
#ifdef Q_OS_LINUX
        // The window manager keeps the workspace of each window in its
        // _NET_WM_DESKTOP and the user's in the root's _NET_CURRENT_DESKTOP
        // (EWMH). Without either there are no workspaces to be on.
        xcb_connection_t* connection = x11Connection();
        if (!connection) {
            return true;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const auto windowCookie =
            xcb_get_property(connection, 0, xcb_window_t(_window->winId()),
                             atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
        const auto rootCookie = xcb_get_property(
            connection, 0, root, atom(connection, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
        const std::optional<uint32_t> desktop = cardinal(connection, windowCookie);
        const std::optional<uint32_t> current = cardinal(connection, rootCookie);
        return !desktop || !current || *desktop == allDesktops || *desktop == *current;
#elif defined(Q_OS_WIN)
        return onCurrentVirtualDesktop();
#else
        return true;
#endif
    }

    void bringToCurrentWorkspace() override {
        if (!_window->isVisible() || isOnCurrentWorkspace()) {
            return;
        }
#ifdef Q_OS_LINUX
        // A mapped window's workspace is the window manager's: the program
        // asks for it by a message to the root window (EWMH), for every
        // workspace again, as at a show.
        if (x11Connection()) {
            sendToWindowManager("_NET_WM_DESKTOP", {allDesktops, 1});
            sendToWindowManager("_NET_WM_STATE", {1, atom(x11Connection(), "_NET_WM_STATE_STICKY"), 0, 1});
        }
#elif defined(Q_OS_WIN)
        // There is no asking Windows to move a window to the user's virtual
        // desktop; shown again after a hide it comes to that one.
        _window->hide();
        _window->setProperty("_q_showWithoutActivating", true);
        _window->show();
#endif
    }

    void show() override {
        setAcceptsFocus(true);
        _window->setProperty("_q_showWithoutActivating", false);
        _window->setWindowState(Qt::WindowNoState);
        onEveryWorkspace();
        _window->show();
        _window->requestActivate();
        sendNow();
    }

    void showWithoutActivating() override {
        setAcceptsFocus(false);
        // Read by Qt's X11 plugin: no user time, so the window manager does
        // not move the focus to the newly mapped window.
        _window->setProperty("_q_showWithoutActivating", true);
        _window->setWindowState(Qt::WindowNoState);
        onEveryWorkspace();
        _window->show();
        sendNow();
    }

    // The X server keeps what the window shows while it is mapped: without
    // a compositing manager every step of the slide would otherwise uncover
    // a strip that the program has to draw again. Set once: the program keeps
    // one native window for its whole run.
    void keepContents() {
#ifdef Q_OS_LINUX
        if (xcb_connection_t* connection = x11Connection()) {
            const uint32_t value = XCB_BACKING_STORE_WHEN_MAPPED;
            xcb_change_window_attributes(connection, xcb_window_t(_window->winId()), XCB_CW_BACKING_STORE,
                                         &value);
        }
#endif
    }

    // The map goes to the X server at once, not after the rest of this turn
    // of the event loop (which may well rebuild the screen for a new caller).
    static void sendNow() {
#ifdef Q_OS_LINUX
        if (xcb_connection_t* connection = x11Connection()) {
            xcb_flush(connection);
        }
#endif
    }

    // On X11 a call must reach the workspace the user is on, whichever that is: the
    // window is shown on all of them (EWMH's desktop 0xFFFFFFFF, and the
    // sticky state for window managers that go by it). Both are read by the
    // window manager at the map and dropped at the unmap, so they are
    // written again before every map; writing costs no round trip.
    void onEveryWorkspace() {
#ifdef Q_OS_LINUX
        xcb_connection_t* connection = x11Connection();
        if (!connection || _window->isVisible()) {
            return;
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(_window->winId()),
                            atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        writeStateProperty();
#elif defined(Q_OS_WIN)
        // Windows 10 and 11 keep a window on the virtual desktop it was
        // shown on; shown again after a hide it comes to the one the user is
        // on. A window left open on another desktop is hidden first.
        if (_window->isVisible() && !onCurrentVirtualDesktop()) {
            _window->hide();
        }
#endif
    }

#ifdef Q_OS_WIN
    bool onCurrentVirtualDesktop() const {
        IVirtualDesktopManager* manager = nullptr;
        if (FAILED(
                CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&manager)))) {
            return true; // no virtual desktops here
        }
        BOOL current = TRUE;
        const HRESULT result = manager->IsWindowOnCurrentVirtualDesktop(HWND(_window->winId()), &current);
        manager->Release();
        return FAILED(result) || current;
    }
#endif

    void hide() override {
        _window->hide();
        // The next call's window is shown without the focus: say so now,
        // while nothing waits for it. Changing this on a hidden window costs
        // Qt's X11 plugin a round trip to the X server, which would
        // otherwise hold up the map of that call's window.
        setAcceptsFocus(false);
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
            if (xcb_connection_t* connection = x11Connection()) {
                xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                                    XCB_CURRENT_TIME);
                xcb_flush(connection);
            }
        }
#endif
    }

    void acceptFocusOnClick() override {
        setAcceptsFocus(true);
    }

    void setAlwaysOnTop(bool on) override {
#ifdef Q_OS_LINUX
        // Through the window manager's state: Qt's stays-on-top flag would
        // make its X11 plugin destroy and recreate the native window at the
        // next show, a new X window for every call.
        if (x11Connection()) {
            _above = on;
            if (_window->isVisible()) {
                sendAboveState(on);
            } else {
                setAboveProperty(on);
            }
            return;
        }
#endif
        _window->setFlag(Qt::WindowStaysOnTopHint, on);
    }
    void startSystemDrag() override {
        _window->startSystemMove();
    }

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

#ifdef Q_OS_LINUX
    // EWMH's desktop number for "every workspace".
    static constexpr uint32_t allDesktops = 0xFFFFFFFF;

    static xcb_connection_t* x11Connection() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    // Asked of the X server once per name (a round trip each time would
    // hold up every call's slide): the program has one X connection.
    static xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
        static QHash<QByteArray, xcb_atom_t> known;
        const QByteArray key(name);
        if (const auto it = known.constFind(key); it != known.constEnd()) {
            return *it;
        }
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(key.size()), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        if (value != XCB_ATOM_NONE) {
            known.insert(key, value);
        }
        return value;
    }

    // A 32-bit CARDINAL property's value, if it has one.
    static std::optional<uint32_t> cardinal(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        std::optional<uint32_t> value;
        if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 &&
            xcb_get_property_value_length(reply) >= int(sizeof(uint32_t))) {
            uint32_t number = 0;
            std::memcpy(&number, xcb_get_property_value(reply), sizeof number);
            value = number;
        }
        free(reply);
        return value;
    }

    // An EWMH request about this (mapped) window, sent to the root window
    // where the window manager listens.
    void sendToWindowManager(const char* type, std::initializer_list<uint32_t> data) {
        xcb_connection_t* connection = x11Connection();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(_window->winId());
        event.type = atom(connection, type);
        std::copy(data.begin(), data.end(), std::begin(event.data.data32));
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

    // Adds or removes _NET_WM_STATE_ABOVE on a mapped window.
    void sendAboveState(bool on) {
        // _NET_WM_STATE_ADD / _REMOVE, the state, no second state, from an
        // application.
        sendToWindowManager("_NET_WM_STATE",
                            {on ? 1U : 0U, atom(x11Connection(), "_NET_WM_STATE_ABOVE"), 0, 1});
    }

    // On an unmapped window the state is a property, read by the window
    // manager when the window is mapped. The window manager removes it when
    // a window is withdrawn, and Qt's X11 plugin adds its own states to it at
    // the map, keeping ours: so it is written whole, without first reading
    // it back (a round trip on every call's way to the screen).
    void setAboveProperty(bool on) {
        _above = on;
        writeStateProperty();
    }

    void writeStateProperty() {
        xcb_connection_t* connection = x11Connection();
        const xcb_atom_t states[] = {atom(connection, "_NET_WM_STATE_STICKY"),
                                     atom(connection, "_NET_WM_STATE_ABOVE")};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(_window->winId()),
                            atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, _above ? 2 : 1, states);
    }
#endif

    void setAcceptsFocus(bool accepts) {
        _window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
#ifdef Q_OS_LINUX
        // Qt sends its own idea of "above" (not) with every change of the
        // flags of a mapped window: say ours again after it.
        if (_above && _window->isVisible() && x11Connection()) {
            sendAboveState(true);
        }
#endif
    }

    QWindow* _window;
    bool _above = false; // on X11: wanted above the other windows
};

} // namespace

std::unique_ptr<WindowControl> createWindowControl(QWindow* window) {
    return std::make_unique<QtWindowControl>(window);
}
