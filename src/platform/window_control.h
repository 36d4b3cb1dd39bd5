#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <optional>

class QWindow;

// The program's one top-level window as the shell drives it. Positions and
// sizes are logical pixels.
class WindowControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Frameless, shown in the taskbar, the close button turned into
    // closeRequested(); stays hidden.
    virtual void prepare(QSize size, QSize minimumSize) = 0;

    virtual QSize size() const = 0;
    // Within the minimum size given to prepare().
    virtual void setSize(QSize size) = 0;
    virtual QPoint position() const = 0;
    virtual void setPosition(QPoint position) = 0;
    virtual bool isVisible() const = 0;
    // Whether the window has the keyboard focus (the user is in it).
    virtual bool isActive() const = 0;
    // False when a shown window stands on another workspace (virtual
    // desktop) than the one the user is on, where the user cannot see it.
    virtual bool isOnCurrentWorkspace() const = 0;
    // Brings a shown window from another workspace to the user's (and, as
    // a show does, onto every workspace where the desktop lets a program say
    // so). The keyboard focus stays where it is.
    virtual void bringToCurrentWorkspace() = 0;
    // Both ways of showing put the window on every workspace (where the
    // desktop lets a program say so), so a call is on the one the user is on.
    // Shows the window and activates it (restoring it when minimised).
    virtual void show() = 0;
    // Shows the window and leaves the keyboard focus where it is.
    virtual void showWithoutActivating() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void focus() = 0;
    // Gives the keyboard focus up to whatever the user works in.
    virtual void blur() = 0;
    // A window shown without activation takes the focus again when the user
    // clicks into it, as any window does (it still does not take it itself).
    virtual void acceptFocusOnClick() = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    // Lets the user drag the window from the current mouse press.
    virtual void startSystemDrag() = 0;
    // The logical size of the screen the window is on, if it can be read.
    virtual std::optional<QSizeF> screenSize() const = 0;
    // The usable area (without the taskbar and panels) of the screen the
    // window is on, if it can be read.
    virtual std::optional<QRect> availableArea() const = 0;
    // The usable area of every screen (without panels), in logical pixels.
    virtual QList<QRect> screenAreas() const = 0;

Q_SIGNALS:
    void closeRequested();
    void activeChanged();
    // A screen's usable area changed: a taskbar or panel moved or changed
    // size, a screen came or went, its resolution or scale changed.
    // Possibly several times for one change.
    void screenAreasChanged();
};

// Control of a Qt window on the current platform.
std::unique_ptr<WindowControl> createWindowControl(QWindow* window);
