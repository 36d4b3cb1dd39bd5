#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>

// The key is taken already (another program holds it) or the desktop offers
// no global keys at all (Wayland, no display).
class HotkeyError : public std::runtime_error {
public:
    explicit HotkeyError(const std::string& what, bool taken = false)
        : std::runtime_error(what)
        , _taken(taken) {}
    // Another program holds the key.
    bool taken() const { return _taken; }

private:
    bool _taken;
};

// One system-wide key combination: pressed() fires whichever program has the
// keyboard focus.
class GlobalHotkey : public QObject {
    Q_OBJECT

public:
    // Where a press of the key reaches the program, as far as it can tell.
    enum class Reach {
        // Registered where the answer comes later (the desktop may ask the
        // user first).
        asking,
        // Whichever program has the focus.
        everywhere,
        // Only while a window of an X11 program has the focus: X11's key
        // grabs under a Wayland desktop, which passes the keys of its own
        // windows to no one else.
        x11WindowsOnly,
        // Nowhere: the desktop offers no global keys to this program, or it
        // did not bind this one.
        nowhere,
    };

    using QObject::QObject;

    // A letter key with modifiers. Throws HotkeyError.
    virtual void registerKey(QChar letter, Qt::KeyboardModifiers modifiers) = 0;
    virtual void unregisterKey() = 0;

    virtual Reach reach() const { return Reach::everywhere; }
    // The key as the desktop shows it, when it chose it (the user may have
    // given the program another); empty: the key as registered.
    virtual QString trigger() const { return {}; }
    // Why the key reaches less than everywhere, for the log.
    virtual QString limitation() const { return {}; }

Q_SIGNALS:
    void pressed();
    // reach(), trigger() or limitation() changed: the desktop answered, or
    // the user gave the key another trigger in the desktop's settings.
    void reachChanged();
};

std::unique_ptr<GlobalHotkey> createGlobalHotkey();
