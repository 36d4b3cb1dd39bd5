#pragma once

#include <QObject>
#include <QString>
#include <memory>

// What the machine says about itself that a network link must know: it is
// going to sleep, it woke up, the network came back or moved. A desktop that
// says none of it (no system bus, no logind or NetworkManager) sends nothing.
class SystemEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // False when nothing can be heard (no system bus here).
    virtual bool isWatching() const = 0;

Q_SIGNALS:
    void goingToSleep();
    void wokeUp();
    // `why` is for the log: "the network came back", "the network changed".
    void networkChanged(const QString& why);
};

std::unique_ptr<SystemEvents> createSystemEvents();
