#include "platform/session_end.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <windows.h>

namespace {

// WM_ENDSESSION, which every top-level window gets when the user logs off,
// the machine shuts down or an installer closes the program (the program's
// window is made at start and kept, hidden or not). Windows may end the
// process as soon as the message is answered, so the save happens while it
// is being handled.
class WindowsSessionEnd : public SessionEnd, public QAbstractNativeEventFilter {
public:
    WindowsSessionEnd() { QCoreApplication::instance()->installNativeEventFilter(this); }

    ~WindowsSessionEnd() override {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        // FALSE: the end was called off. Each of the program's windows gets
        // the message; the first one ends it.
        if (msg->message == WM_ENDSESSION && msg->wParam != FALSE && !_ended) {
            _ended = true;
            Q_EMIT ending((msg->lParam & ENDSESSION_CLOSEAPP) != 0
                              ? QStringLiteral("Windows asked the program to close")
                              : QStringLiteral("the Windows session is ending"));
        }
        return false;
    }

private:
    bool _ended = false;
};

} // namespace

std::unique_ptr<SessionEnd> createSessionEnd() {
    return std::make_unique<WindowsSessionEnd>();
}
