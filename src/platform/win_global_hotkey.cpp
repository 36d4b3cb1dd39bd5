// Windows: RegisterHotKey, with WM_HOTKEY picked from the native events.
#include "platform/global_hotkey.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <windows.h>

namespace {

constexpr int hotkeyId = 0x5450; // any id of this program's own

class WinGlobalHotkey : public GlobalHotkey, public QAbstractNativeEventFilter {
public:
    ~WinGlobalHotkey() override { unregisterKey(); }

    // The old key is given up first, as both would use the same id; if the new one is refused, no
    // key is left registered.
    void registerKey(QChar letter, Qt::KeyboardModifiers modifiers) override {
        unregisterKey();
        // MOD_NOREPEAT makes a held key count as one press. Ctrl+Shift gives 0x4000 | 0x2 | 0x4 =
        // 0x4006.
        UINT mods = MOD_NOREPEAT;
        mods |= (modifiers & Qt::ControlModifier) ? MOD_CONTROL : 0;
        mods |= (modifiers & Qt::ShiftModifier) ? MOD_SHIFT : 0;
        mods |= (modifiers & Qt::AltModifier) ? MOD_ALT : 0;
        mods |= (modifiers & Qt::MetaModifier) ? MOD_WIN : 0;
        // With no window given, WM_HOTKEY is posted to the calling thread's queue, so this belongs
        // on the thread whose event loop runs the filter. A letter's virtual key code is its
        // capital's character code: 'k' becomes 0x4B.
        if (!RegisterHotKey(nullptr, hotkeyId, mods, letter.toUpper().unicode())) {
            throw HotkeyError("RegisterHotKey failed: the key is held by another program", true);
        }
        _registered = true;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    void unregisterKey() override {
        if (_registered) {
            UnregisterHotKey(nullptr, hotkeyId);
            QCoreApplication::instance()->removeNativeEventFilter(this);
            _registered = false;
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const MSG* msg = static_cast<MSG*>(message);
        // The type is tested first, so that the message is read as a MSG only when it is one.
        if (type == "windows_generic_MSG" && msg->message == WM_HOTKEY && msg->wParam == hotkeyId) {
            Q_EMIT pressed();
            return true;
        }
        return false;
    }

private:
    bool _registered = false;
};

} // namespace

std::unique_ptr<GlobalHotkey> createGlobalHotkey() {
    return std::make_unique<WinGlobalHotkey>();
}
