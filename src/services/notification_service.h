#pragma once

#include "models/incoming_call.h"
#include "platform/desktop_notifier.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

// Announces a ringing call as a desktop notification with a "View Details"
// button; a click on either is reported through onNotificationClicked.
class NotificationService : public QObject {
    Q_OBJECT

public:
    static inline const QString appName = QStringLiteral("Tolvane Pindrel");

    explicit NotificationService(std::unique_ptr<DesktopNotifier> notifier, QObject* parent = nullptr);

    // Read when a click happens: a click on an older toast calls whatever
    // is set last.
    std::function<void()> onNotificationClicked;

    bool isInitialized() const { return _initialized; }

    // Registers once; a failure is thrown and the next call tries again.
    QCoro::Task<> initialize();
    // True when the toast is on the screen. Throws only when registration
    // fails; a refused toast is logged.
    QCoro::Task<bool> showIncomingCallNotification(IncomingCall call, std::optional<QString> callerName);

private:
    void _clicked();

    std::unique_ptr<DesktopNotifier> _notifier;
    bool _initialized = false;
    QHash<QString, QString> _titles; // by toast identifier, for the "Shown" line
};
