#include "platform/native_window_hints.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <xcb/xcb.h>

namespace {

// EWMH's desktop number for "every workspace".
constexpr uint32_t allDesktops = 0xFFFFFFFF;
// ICCCM's WM_STATE of a window the window manager has iconified.
constexpr uint32_t iconicState = 3;
// Set in the type of an event that a client sent (SendEvent).
constexpr uint8_t sentBit = 0x80;

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Asked of the X server once per name (a round trip each time would
// hold up every call's slide): the program has one X connection.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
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
std::optional<uint32_t> cardinal(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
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

// The window's workspace, stacking and focus as the window manager has them
// (EWMH), asked for over the program's X connection.
//
// Qt's X11 plugin reads the window's state back from the X server (two
// round trips) at every change the window manager makes to its _NET_WM_STATE
// or WM_STATE: a window being mapped sees several in a row, each read while
// the window waits for its first image. They are kept from Qt as they come
// and handed to it once the events at hand are handled, the last of them
// only: Qt reads the state once, as it is then.
class X11WindowHints : public NativeWindowHints, public QAbstractNativeEventFilter {
public:
    X11WindowHints(QWindow* window, xcb_connection_t* connection)
        : _window(window)
        , _connection(connection)
        , _netWmState(atom(connection, "_NET_WM_STATE"))
        , _wmState(atom(connection, "WM_STATE")) {
        _handOn.setSingleShot(true);
        _handOn.setInterval(0);
        QObject::connect(&_handOn, &QTimer::timeout, &_handOn, [this] { handOnStateChange(); });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11WindowHints() override {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        Q_UNUSED(result)
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~sentBit) != XCB_PROPERTY_NOTIFY) {
            return false;
        }
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // Qt reads nothing for a deleted state (a window unmapped).
        if (change->window != windowId() || change->state != XCB_PROPERTY_NEW_VALUE ||
            (change->atom != _netWmState && change->atom != _wmState)) {
            return false;
        }
        if ((event->response_type & sentBit) != 0) {
            // The one handed on, sent by the program itself: Qt reads the
            // state now.
            _qtBehind = false;
            return false;
        }
        // WM_STATE makes Qt read both: a change of it is the one to hand on.
        const bool wmState = change->atom == _wmState || (_stateChange && _stateChange->atom == _wmState);
        _stateChange = *change;
        if (wmState) {
            _stateChange->atom = _wmState;
        }
        _qtBehind = true;
        _handOn.start();
        return true;
    }

    // The X server keeps what the window shows while it is mapped: without
    // a compositing manager every step of the slide would otherwise uncover
    // a strip that the program has to draw again. Set once: the program keeps
    // one native window for its whole run.
    void prepare() override {
        const uint32_t value = XCB_BACKING_STORE_WHEN_MAPPED;
        xcb_change_window_attributes(_connection, windowId(), XCB_CW_BACKING_STORE, &value);
        writeProtocols();
    }

    // The size is the program's alone: told as fixed (its minimum equal to
    // its maximum), which tiling window managers (i3, sway) take as a window
    // to float where it asks to stand rather than a tile, and which keeps it
    // a normal window, in the taskbar.
    void resizing(QSize size) override {
        _window->setMinimumSize(size);
        _window->setMaximumSize(size);
    }

    // Where the X server has the window: right after a map Qt's own idea
    // can still be the window manager's frame-relative (0, 0).
    std::optional<QPoint> position() const override {
        if (!_window->isVisible() || !_window->handle()) {
            return std::nullopt;
        }
        const auto cookie = xcb_translate_coordinates(_connection, windowId(), root(), 0, 0);
        xcb_translate_coordinates_reply_t* reply =
            xcb_translate_coordinates_reply(_connection, cookie, nullptr);
        if (!reply) {
            return std::nullopt;
        }
        const qreal ratio = _window->devicePixelRatio();
        const QPoint at(qRound(reply->dst_x / ratio), qRound(reply->dst_y / ratio));
        free(reply);
        return at;
    }

    // While Qt has yet to hear of a change of the window's state: WM_STATE
    // says whether the window manager has it iconified (ICCCM).
    std::optional<bool> isMinimized() const override {
        if (!_qtBehind) {
            return std::nullopt;
        }
        const auto cookie = xcb_get_property(_connection, 0, windowId(), _wmState, _wmState, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(_connection, cookie, nullptr);
        bool iconic = false;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= int(sizeof(uint32_t))) {
            uint32_t state = 0;
            std::memcpy(&state, xcb_get_property_value(reply), sizeof state);
            iconic = state == iconicState;
        }
        free(reply);
        return iconic;
    }

    // The window manager keeps the workspace of each window in its
    // _NET_WM_DESKTOP and the user's in the root's _NET_CURRENT_DESKTOP
    // (EWMH). Without either there are no workspaces to be on.
    bool isOnCurrentWorkspace() const override {
        const auto windowCookie = xcb_get_property(
            _connection, 0, windowId(), atom(_connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
        const auto rootCookie = xcb_get_property(
            _connection, 0, root(), atom(_connection, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
        const std::optional<uint32_t> desktop = cardinal(_connection, windowCookie);
        const std::optional<uint32_t> current = cardinal(_connection, rootCookie);
        return !desktop || !current || *desktop == allDesktops || *desktop == *current;
    }

    // A mapped window's workspace is the window manager's: the program
    // asks for it by a message to the root window (EWMH), for every
    // workspace again, as at a show.
    void bringToCurrentWorkspace() override {
        sendToWindowManager("_NET_WM_DESKTOP", {allDesktops, 1});
        sendToWindowManager("_NET_WM_STATE", {1, atom(_connection, "_NET_WM_STATE_STICKY"), 0, 1});
    }

    // A call must reach the workspace the user is on, whichever that is: the
    // window is shown on all of them (EWMH's desktop 0xFFFFFFFF, and the
    // sticky state for window managers that go by it). Both are read by the
    // window manager at the map and dropped at the unmap, so they are
    // written again before every map; writing costs no round trip.
    void showOnEveryWorkspace() override {
        if (_window->isVisible()) {
            return;
        }
        xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, windowId(),
                            atom(_connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        writeStateProperty();
    }

    // The map goes to the X server at once, not after the rest of this turn
    // of the event loop (which may well rebuild the screen for a new caller).
    void flush() override { xcb_flush(_connection); }

    // Still focused (it was active before): hand the focus back to
    // whatever is under the pointer.
    void releaseFocus() override {
        if (_window->isActive()) {
            xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                                XCB_CURRENT_TIME);
            xcb_flush(_connection);
        }
    }

    // Through the window manager's state: Qt's stays-on-top flag would
    // make its X11 plugin destroy and recreate the native window at the
    // next show, a new X window for every call.
    bool setAlwaysOnTop(bool on) override {
        _above = on;
        if (_window->isVisible()) {
            sendAboveState(on);
        } else {
            setAboveProperty(on);
        }
        return true;
    }

    // Qt sends its own idea of "above" (not) with every change of the
    // flags of a mapped window: say ours again after it.
    void acceptsFocusChanged() override {
        writeProtocols();
        if (_above && _window->isVisible()) {
            sendAboveState(true);
        }
    }

private:
    xcb_window_t windowId() const { return xcb_window_t(_window->winId()); }

    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root; }

    // An EWMH request about this (mapped) window, sent to the root window
    // where the window manager listens.
    void sendToWindowManager(const char* type, std::initializer_list<uint32_t> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = windowId();
        event.type = atom(_connection, type);
        std::copy(data.begin(), data.end(), std::begin(event.data.data32));
        xcb_send_event(_connection, 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(_connection);
    }

    // Adds or removes _NET_WM_STATE_ABOVE on a mapped window.
    void sendAboveState(bool on) {
        // _NET_WM_STATE_ADD / _REMOVE, the state, no second state, from an
        // application.
        sendToWindowManager("_NET_WM_STATE", {on ? 1U : 0U, atom(_connection, "_NET_WM_STATE_ABOVE"), 0, 1});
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

    // A window that does not take the focus (ICCCM's input hint off, which
    // Qt sets) must not offer WM_TAKE_FOCUS either: a window manager that
    // goes by the input model (sway's, for X11 windows) would otherwise
    // hand it the keyboard anyway and let it decide. Qt writes the
    // protocols once, at creation: read then, and from then on written with
    // or without WM_TAKE_FOCUS as the window's flag says.
    void writeProtocols() {
        const xcb_atom_t takeFocus = atom(_connection, "WM_TAKE_FOCUS");
        const xcb_atom_t property = atom(_connection, "WM_PROTOCOLS");
        if (_protocols.isEmpty()) {
            const auto cookie = xcb_get_property(_connection, 0, windowId(), property, XCB_ATOM_ATOM, 0, 16);
            if (xcb_get_property_reply_t* reply = xcb_get_property_reply(_connection, cookie, nullptr)) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
                const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
                for (int i = 0; i < count; ++i) {
                    if (atoms[i] != takeFocus) {
                        _protocols << atoms[i];
                    }
                }
                free(reply);
            }
        }
        QList<xcb_atom_t> protocols = _protocols;
        if (!(_window->flags() & Qt::WindowDoesNotAcceptFocus)) {
            protocols << takeFocus;
        }
        xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, windowId(), property, XCB_ATOM_ATOM, 32,
                            uint32_t(protocols.size()), protocols.constData());
    }

    void writeStateProperty() {
        const xcb_atom_t states[] = {atom(_connection, "_NET_WM_STATE_STICKY"),
                                     atom(_connection, "_NET_WM_STATE_ABOVE")};
        xcb_change_property(_connection, XCB_PROP_MODE_REPLACE, windowId(),
                            atom(_connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, _above ? 2 : 1, states);
    }

    // The last change of the window's state kept from Qt, sent to the
    // window again for Qt's event handling to take.
    void handOnStateChange() {
        if (!_stateChange) {
            return;
        }
        const xcb_property_notify_event_t change = *std::exchange(_stateChange, std::nullopt);
        // The X server takes an event of 32 bytes, whatever its kind.
        char event[32] = {};
        static_assert(sizeof change <= sizeof event);
        std::memcpy(event, &change, sizeof change);
        // Other clients that watch the window's properties (the window
        // manager) are told again of a state that has not changed since.
        xcb_send_event(_connection, 0, change.window, XCB_EVENT_MASK_PROPERTY_CHANGE, event);
        xcb_flush(_connection);
    }

    QWindow* _window;
    xcb_connection_t* _connection;
    xcb_atom_t _netWmState;
    xcb_atom_t _wmState;
    bool _above = false; // wanted above the other windows
    // Qt's protocols but WM_TAKE_FOCUS.
    QList<xcb_atom_t> _protocols;
    std::optional<xcb_property_notify_event_t> _stateChange;
    QTimer _handOn;
    bool _qtBehind = false; // a change kept from Qt, not yet read by it
};

} // namespace

// Qt on X11, or on another of Linux's platforms (Wayland, offscreen) with
// nothing to add.
std::unique_ptr<NativeWindowHints> createNativeWindowHints(QWindow* window) {
    if (xcb_connection_t* connection = x11Connection()) {
        return std::make_unique<X11WindowHints>(window, connection);
    }
    return std::make_unique<NativeWindowHints>();
}
