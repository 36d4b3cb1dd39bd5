#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

// The desktop refused or did not answer. `detail` names the failure in the
// desktop's own terms (a D-Bus error name, for instance).
class NotifierError : public std::runtime_error {
public:
    NotifierError(const std::string& message, QString detail)
        : std::runtime_error(message)
        , detail(std::move(detail)) {}
    QString detail;
};

// The desktop's notification service: toasts with a title, a body and
// buttons, and what the user did with them.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    struct Toast {
        QString identifier;
        QString title;
        QString body;
        QStringList buttons;
    };

    using QObject::QObject;

    // First contact with the desktop's service under the application's name.
    // Throws NotifierError.
    virtual QCoro::Task<> registerApp(QString appName) = 0;
    // Completes once the desktop has accepted the toast. Throws NotifierError.
    virtual QCoro::Task<> show(Toast toast) = 0;

Q_SIGNALS:
    void shown(const QString& identifier);
    void closed(const QString& identifier, const QString& reason);
    void clicked(const QString& identifier);
    void buttonClicked(const QString& identifier, int index);
};

class TrayIcon;

// The platform's notifier. On Windows notifications are balloons of the
// program's tray icon, which must outlive the notifier.
std::unique_ptr<DesktopNotifier> createDesktopNotifier(TrayIcon& tray);
