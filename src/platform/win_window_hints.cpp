#include "platform/native_window_hints.h"

#include <QVariant>
#include <QWindow>
#include <shobjidl.h>
#include <windows.h>

namespace {

// Windows 10 and 11 keep a window on the virtual desktop it was shown on,
// and let no program move it to another; shown again after a hide it comes
// to the one the user is on.
class WindowsWindowHints : public NativeWindowHints {
public:
    explicit WindowsWindowHints(QWindow* window)
        : _window(window) {}

    // Windows broadcasts sleep and wake-up to top-level windows only: a
    // program started into the tray needs its window before it is first
    // shown.
    void prepare() override { _window->create(); }

    bool isOnCurrentWorkspace() const override { return onCurrentVirtualDesktop(); }

    // There is no asking Windows to move a window to the user's virtual
    // desktop; shown again after a hide it comes to that one.
    void bringToCurrentWorkspace() override {
        _window->hide();
        _window->setProperty("_q_showWithoutActivating", true);
        _window->show();
    }

    // A window left open on another desktop is hidden first.
    void showOnEveryWorkspace() override {
        if (_window->isVisible() && !onCurrentVirtualDesktop()) {
            _window->hide();
        }
    }

private:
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

    QWindow* _window;
};

} // namespace

std::unique_ptr<NativeWindowHints> createNativeWindowHints(QWindow* window) {
    return std::make_unique<WindowsWindowHints>(window);
}
