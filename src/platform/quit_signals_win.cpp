#include "platform/quit_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <windows.h>

namespace {

// Runs on a thread of the console's own; hand the request to the event loop.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void quitOnTerminationRequests(QCoreApplication&) {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
