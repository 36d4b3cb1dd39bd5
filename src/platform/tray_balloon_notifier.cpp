// Windows: Qt offers balloon messages of a tray icon (shown by Windows 10 and
// 11 as toasts, kept in the notification centre). They carry no buttons, so a
// click on the toast stands for all of them; "shown" follows the request at
// once. A toast of its own, with a button, would need the WinRT notification
// API (Windows.UI.Notifications, which mingw-w64 10 has no headers for) and an
// AppUserModelID on the program's Start-menu shortcut.
#include "platform/desktop_notifier.h"
#include "platform/tray_icon.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// The balloons come from the program's own tray icon: an icon of the
// notifier's own would stay in the notification area beside it.
class TrayBalloonNotifier : public DesktopNotifier {
public:
    explicit TrayBalloonNotifier(TrayIcon& tray)
        : _tray(&tray) {
        QObject::connect(&tray, &TrayIcon::messageClicked, this, [this] {
            if (!_last.isEmpty()) {
                Q_EMIT clicked(_last);
            }
        });
    }

    QCoro::Task<> registerApp(QString /*appName*/) override {
        if (!QSystemTrayIcon::supportsMessages()) {
            throw NotifierError("This desktop shows no notifications", QStringLiteral("unsupported"));
        }
        co_return;
    }

    QCoro::Task<> show(Toast toast) override {
        if (!_tray || !_tray->showMessage(toast.title, toast.body)) {
            throw NotifierError("The tray icon is not there to show the notification",
                                QStringLiteral("no-tray"));
        }
        _last = toast.identifier;
        Q_EMIT shown(toast.identifier);
        co_return;
    }

private:
    QPointer<TrayIcon> _tray;
    QString _last;
};

} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier(TrayIcon& tray) {
    return std::make_unique<TrayBalloonNotifier>(tray);
}
