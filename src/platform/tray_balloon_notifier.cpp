// Windows: Qt offers balloon messages of a tray icon (shown by Windows 10 and
// 11 as toasts, kept in the notification centre). They carry no buttons, so a
// click on the toast stands for all of them; "shown" follows the request at
// once. A toast of its own, with a button, would need the WinRT notification
// API (Windows.UI.Notifications, which mingw-w64 10 has no headers for) and an
// AppUserModelID on the program's Start-menu shortcut.
#include "platform/desktop_notifier.h"

#include <QSystemTrayIcon>

namespace {

class TrayBalloonNotifier : public DesktopNotifier {
public:
    TrayBalloonNotifier() {
        _icon.setIcon(QIcon(QStringLiteral(":/assets/tray_icon.ico")));
        QObject::connect(&_icon, &QSystemTrayIcon::messageClicked, this, [this] {
            if (!_last.isEmpty()) {
                Q_EMIT clicked(_last);
            }
        });
    }

    QCoro::Task<> registerApp(QString appName) override {
        if (!QSystemTrayIcon::supportsMessages()) {
            throw NotifierError("This desktop shows no notifications", QStringLiteral("unsupported"));
        }
        _icon.setToolTip(appName);
        co_return;
    }

    QCoro::Task<> show(Toast toast) override {
        _icon.show();
        _icon.showMessage(toast.title, toast.body, QSystemTrayIcon::Information);
        _last = toast.identifier;
        Q_EMIT shown(toast.identifier);
        co_return;
    }

private:
    QSystemTrayIcon _icon;
    QString _last;
};

} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<TrayBalloonNotifier>();
}
