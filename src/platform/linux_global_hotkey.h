#pragma once

// The ways to a global key on Linux, of which createGlobalHotkey() picks one
// for the session it runs in.
#include "platform/global_hotkey.h"

#include <memory>

// Whether the user's session is a Wayland one (the program itself may still
// run on X11, through Xwayland).
bool isWaylandSession();

// X11 key grabs on the root window; `underWayland`: the X server is a
// Wayland desktop's Xwayland, which hands the grab only the keys pressed in
// X11 windows.
std::unique_ptr<GlobalHotkey> createX11GlobalHotkey(bool underWayland);

// The XDG desktop portal's global shortcuts on the session bus. Where the
// portal offers none, `fallback` (when given) is registered instead, and what
// it reaches is reported.
std::unique_ptr<GlobalHotkey> createPortalGlobalHotkey(std::unique_ptr<GlobalHotkey> fallback);
