#pragma once

#include <QPoint>
#include <QSize>
#include <memory>
#include <optional>

class QWindow;

// What the window system needs told beyond what QWindow tells it, for the
// program's one top-level window (qt_window_control.cpp drives it): EWMH
// properties and requests on X11, the window's virtual desktop on Windows.
// This base says nothing more: it serves a desktop with nothing to add
// (Wayland, Qt's offscreen platform).
class NativeWindowHints {
public:
    NativeWindowHints() = default;
    NativeWindowHints(const NativeWindowHints&) = delete;
    NativeWindowHints& operator=(const NativeWindowHints&) = delete;
    virtual ~NativeWindowHints() = default;

    // The window has just been set up, still hidden.
    virtual void prepare() {}
    // The program is about to give the window this size (it alone sizes
    // the window).
    virtual void resizing(QSize size) { Q_UNUSED(size) }
    // Where the window system has the window, where Qt's own idea can lag
    // behind it; nothing to go by Qt's.
    virtual std::optional<QPoint> position() const { return std::nullopt; }
    // Whether the window system has the window minimised, when Qt may not
    // have heard of it yet; nothing when Qt's own idea holds.
    virtual std::optional<bool> isMinimized() const { return std::nullopt; }
    // Whether a shown window stands on the workspace the user is on.
    virtual bool isOnCurrentWorkspace() const { return true; }
    // Brings a shown window on another workspace to the user's.
    virtual void bringToCurrentWorkspace() {}
    // Right before every show: the window is to come up on every workspace,
    // or at least on the user's.
    virtual void showOnEveryWorkspace() {}
    // Sends what was asked of the window system (a show) at once.
    virtual void flush() {}
    // The window gave up the keyboard focus: hand it on if it still has it.
    virtual void releaseFocus() {}
    // Keeps the window above the others (or not); false when Qt's
    // stays-on-top flag is to do it.
    virtual bool setAlwaysOnTop(bool on) {
        Q_UNUSED(on)
        return false;
    }
    // Qt's flag for whether the window takes the focus has just changed.
    virtual void acceptsFocusChanged() {}
};

// The hints for `window` on the current platform.
std::unique_ptr<NativeWindowHints> createNativeWindowHints(QWindow* window);
