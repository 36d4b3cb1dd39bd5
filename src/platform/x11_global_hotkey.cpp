// X11: a passive key grab on the root window. The grab is made for every
// combination of CapsLock and NumLock, since X counts them as modifiers and a
// grab matches its exact modifier set only.
#include "platform/linux_global_hotkey.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>

namespace {

constexpr uint16_t capsLock = XCB_MOD_MASK_LOCK;
constexpr uint16_t numLock = XCB_MOD_MASK_2;
// For Ctrl (0x04) these give four grabs: 0x04, 0x06 with CapsLock, 0x14 with NumLock and 0x16 with
// both.
constexpr uint16_t lockVariants[] = {0, capsLock, numLock, capsLock | numLock};

class X11GlobalHotkey : public GlobalHotkey, public QAbstractNativeEventFilter {
public:
    explicit X11GlobalHotkey(bool underWayland)
        : _underWayland(underWayland) {
        // Qt's own connection is used, so the grabbed presses arrive among the events Qt passes to
        // the native filter. It stays null without an application or on another Qt platform;
        // registerKey() then throws and unregisterKey() does nothing.
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        _connection = x11 ? x11->connection() : nullptr;
        if (_connection) {
            _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        }
    }

    ~X11GlobalHotkey() override { unregisterKey(); }

    // Only what is reported depends on _underWayland; the grab itself is made the same way.
    Reach reach() const override { return _underWayland ? Reach::x11WindowsOnly : Reach::everywhere; }
    QString limitation() const override {
        return _underWayland
                   ? QStringLiteral("the Wayland desktop hands an X11 key grab (through Xwayland) only "
                                    "the keys pressed in X11 windows")
                   : QString();
    }

    void registerKey(QChar letter, Qt::KeyboardModifiers modifiers) override {
        if (!_connection) {
            throw HotkeyError("no X11 display: global keys are not available");
        }
        // From here on the previous key is gone, even when the new one cannot be had.
        unregisterKey();
        const xcb_keycode_t keycode = keycodeFor(letter);
        if (keycode == 0) {
            throw HotkeyError(std::string("no key for ") + letter.toLatin1());
        }
        // Alt and Meta are taken as Mod1 and Mod4, their customary places: Ctrl+Alt gives 0x04 |
        // 0x08 = 0x0C.
        uint16_t mask = 0;
        if (modifiers & Qt::ControlModifier) {
            mask |= XCB_MOD_MASK_CONTROL;
        }
        if (modifiers & Qt::ShiftModifier) {
            mask |= XCB_MOD_MASK_SHIFT;
        }
        if (modifiers & Qt::AltModifier) {
            mask |= XCB_MOD_MASK_1;
        }
        if (modifiers & Qt::MetaModifier) {
            mask |= XCB_MOD_MASK_4;
        }

        // Checked requests: a BadAccess reply means another client holds it.
        bool taken = false;
        for (const uint16_t lock : lockVariants) {
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(_connection, 1, _root, mask | lock, keycode,
                                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's answer to this grab, so a refusal is known before
            // registerKey() returns.
            if (xcb_generic_error_t* error = xcb_request_check(_connection, cookie)) {
                taken = taken || error->error_code == XCB_ACCESS;
                free(error);
            }
        }
        // Stored before the refusal is acted on: unregisterKey() needs both values to release the
        // variants that were granted, and returns early while _keycode is 0.
        _keycode = keycode;
        _mask = mask;
        if (taken) {
            // One refused variant gives up all four, or the key would work only in some lock
            // states. The filter is not installed yet; Qt ignores the request to remove it.
            unregisterKey();
            throw HotkeyError("the key is held by another program", true);
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    void unregisterKey() override {
        if (_keycode == 0 || !_connection) {
            return;
        }
        for (const uint16_t lock : lockVariants) {
            xcb_ungrab_key(_connection, _keycode, _root, _mask | lock);
        }
        // The ungrabs are only queued until this flush sends them, which frees the key for other
        // programs without waiting for more traffic.
        xcb_flush(_connection);
        QCoreApplication::instance()->removeNativeEventFilter(this);
        _keycode = 0;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client and is no part of the event's type.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS) {
            return false;
        }
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // The locks are dropped before comparing: Ctrl with NumLock on arrives as 0x14 and becomes
        // 0x04, the stored mask.
        const uint16_t relevant = press->state & ~(capsLock | numLock);
        if (press->detail == _keycode && relevant == _mask) {
            Q_EMIT pressed();
            return true;
        }
        return false;
    }

private:
    // Searches the server's current keyboard mapping for a key that bears the letter in either
    // case, and returns 0 when there is none or the mapping cannot be read.
    xcb_keycode_t keycodeFor(QChar letter) const {
        const xcb_setup_t* setup = xcb_get_setup(_connection);
        // Both ends count: keycodes 8 to 255 make 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
            _connection, xcb_get_keyboard_mapping(_connection, setup->min_keycode, count), nullptr);
        if (!reply) {
            return 0;
        }
        // Latin letters have their character codes as key symbols.
        const xcb_keysym_t lower = letter.toLower().unicode();
        const xcb_keysym_t upper = letter.toUpper().unicode();
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        // The break leaves only the inner loop; the test of found ends this one, so the lowest
        // matching keycode wins.
        for (int k = 0; k < count && found == 0; ++k) {
            for (int i = 0; i < reply->keysyms_per_keycode; ++i) {
                // The table is flat, one run of symbols per key: with 7 per key, k = 30 and i = 1
                // read entry 211, and a match there means keycode 38 if the lowest is 8.
                const xcb_keysym_t sym = syms[k * reply->keysyms_per_keycode + i];
                if (sym == lower || sym == upper) {
                    found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
                    break;
                }
            }
        }
        // syms points into the reply, so it is freed only after the search.
        free(reply);
        return found;
    }

    bool _underWayland = false;
    xcb_connection_t* _connection = nullptr;
    xcb_window_t _root = 0;
    // 0 means that no key is grabbed; X keycodes start at 8.
    xcb_keycode_t _keycode = 0;
    // Held without the lock bits, which are added for each grab and ungrab.
    uint16_t _mask = 0;
};

} // namespace

std::unique_ptr<GlobalHotkey> createX11GlobalHotkey(bool underWayland) {
    return std::make_unique<X11GlobalHotkey>(underWayland);
}
