#pragma once

#include "common/application_id.h"

#include <QCryptographicHash>
#include <QObject>
#include <QString>
#include <memory>

// The program runs once per user session. The first start claims the
// session's instance; a later start hands its request for the window to the
// first and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        // This process is the session's instance.
        claimed,
        // Another process is.
        heldElsewhere,
        // The desktop offers no way to tell (no session bus): this process
        // runs as if it were the only one.
        unavailable,
    };

    using QObject::QObject;

    virtual Claim claim() = 0;
    // Asks the running instance to show its window with the focus; true once
    // it has taken the request.
    virtual bool activateRunning() = 0;
    // Asks the running instance to slide its window out when shown, in
    // with the focus when not, as its hotkey does (a key of the desktop's
    // own runs this where the program's key cannot work); true once it has
    // taken the request.
    virtual bool toggleRunning() = 0;
    // Asks the running instance to end as its "Quit" ends it (setup does,
    // before it replaces the program); true once it has taken the request.
    virtual bool quitRunning() = 0;
    // The name the claim is held under, for the log.
    virtual QString name() const = 0;

protected:
    // A short name for a data directory, for names of the instance.
    static QString profileKey(const QString& dataDirectory) {
        return QString::fromLatin1(
            QCryptographicHash::hash(dataDirectory.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    }

Q_SIGNALS:
    // Another start asked this instance for its window.
    void activationRequested();
    // Another start asked this instance to show or hide its window.
    void toggleRequested();
    // Another start asked this instance to end.
    void quitRequested();
};

// `dataDirectory` is the profile the program runs with: a throw-away profile
// (another data directory, as the demo uses) is an instance of its own
// beside the user's.
std::unique_ptr<SingleInstance> createSingleInstance(const QString& dataDirectory);
