#pragma once

#include "common/application_id.h"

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
    // The name the claim is held under, for the log.
    virtual QString name() const = 0;

Q_SIGNALS:
    // Another start asked this instance for its window.
    void activationRequested();
};

std::unique_ptr<SingleInstance> createSingleInstance();
