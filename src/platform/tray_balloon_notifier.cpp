// Windows: Qt offers balloon messages of a tray icon (shown by Windows as
// toasts). They carry no buttons, so a click on the toast stands for all of
// them; "shown" follows the request at once.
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
