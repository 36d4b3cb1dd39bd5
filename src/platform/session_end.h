#pragma once

#include <QObject>
#include <QString>
#include <memory>

// The desktop session or the machine coming to an end, told while there is
// still time to write what must be kept: the session manager asks the
// program to save (X11 session management, through Qt), logind is about to
// shut the machine down, Windows ends the session. A desktop that tells none
// of it sends nothing; SIGTERM and SIGHUP are quit_signals' business.
class SessionEnd : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // What must be kept is written before the slot returns. The session may
    // go on (a session manager's checkpoint): the program keeps running.
    void saveRequested(const QString& why);
    // The session or the machine ends: what must be kept is written before
    // the slot returns, and the program ends; the process may be killed
    // soon after. `why` is for the log.
    void ending(const QString& why);
};

std::unique_ptr<SessionEnd> createSessionEnd();
