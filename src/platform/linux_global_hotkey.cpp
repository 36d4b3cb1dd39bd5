// Which global key a Linux session offers: X11's grabs on an X server of its
// own; in a Wayland session the desktop portal's shortcuts, since the
// compositor hands an X11 grab (through Xwayland) only the keys pressed in
// X11 windows, and a native Wayland client no keys but its own.
#include "platform/linux_global_hotkey.h"

#include <QGuiApplication>

bool isWaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::unique_ptr<GlobalHotkey> createGlobalHotkey() {
    const bool onX11 = QGuiApplication::platformName() == u"xcb";
    if (!isWaylandSession()) {
        return createX11GlobalHotkey(false);
    }
    return createPortalGlobalHotkey(onX11 ? createX11GlobalHotkey(true) : nullptr);
}
