#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>

// The key is taken already (another program holds it) or the desktop offers
// no global keys at all (Wayland, no display).
class HotkeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One system-wide key combination: pressed() fires whichever program has the
// keyboard focus.
class GlobalHotkey : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A letter key with modifiers. Throws HotkeyError.
    virtual void registerKey(QChar letter, Qt::KeyboardModifiers modifiers) = 0;
    virtual void unregisterKey() = 0;

Q_SIGNALS:
    void pressed();
};

std::unique_ptr<GlobalHotkey> createGlobalHotkey();
