#include "services/notification_service.h"

#include "common/logging.h"

#include <QDateTime>
#include <QPointer>

NotificationService::NotificationService(std::unique_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent)
    , _notifier(std::move(notifier)) {
    connect(_notifier.get(), &DesktopNotifier::shown, this, [this](const QString& id) {
        TLOG(lcNotification) << "Shown: " << logging::cut(_titles.take(id));
    });
    connect(_notifier.get(), &DesktopNotifier::closed, this,
            [this](const QString& id, const QString& reason) {
                _titles.remove(id);
                TLOG(lcNotification) << "Closed: " << reason;
            });
    connect(_notifier.get(), &DesktopNotifier::clicked, this, [this] {
        TLOG(lcNotification) << "Clicked";
        _clicked();
    });
    connect(_notifier.get(), &DesktopNotifier::buttonClicked, this, [this](const QString&, int index) {
        TLOG(lcNotification) << "Action clicked: " << index;
        _clicked();
    });
}

void NotificationService::_clicked() {
    if (onNotificationClicked) {
        onNotificationClicked();
    }
}

QCoro::Task<> NotificationService::initialize() {
    if (_initialized) {
        co_return;
    }
    QPointer<NotificationService> self(this);
    co_await _notifier->registerApp(appName);
    // Two calls may have been registering at once: one of them says so.
    if (!self || _initialized) {
        co_return;
    }
    _initialized = true;
    TLOG(lcNotification) << "Service initialized";
}

QCoro::Task<bool> NotificationService::showIncomingCallNotification(IncomingCall call,
                                                                    std::optional<QString> callerName) {
    // The service may be gone when the desktop answers.
    QPointer<NotificationService> self(this);
    if (!_initialized) {
        co_await initialize();
        if (!self) {
            co_return false;
        }
    }
    const QString title = callerName.value_or(call.callerName.value_or(QStringLiteral("Incoming Call")));
    const QString body = call.formattedPhone();
    TLOG(lcNotification) << "Creating notification: title=\"" << logging::cut(title) << "\", body=\""
                         << logging::cut(body) << "\"";

    const DesktopNotifier::Toast toast{
        .identifier = QStringLiteral("call_") + QString::number(QDateTime::currentMSecsSinceEpoch()),
        .title = title,
        .body = body,
        .buttons = {QStringLiteral("View Details")},
    };
    _titles.insert(toast.identifier, title);
    try {
        co_await _notifier->show(toast);
        if (!self) {
            co_return true;
        }
        TLOG(lcNotification) << "show() completed successfully";
        co_return true;
    } catch (const NotifierError& e) {
        if (!self) {
            co_return false;
        }
        _titles.remove(toast.identifier);
        TLOG(lcNotification) << "ERROR showing notification: " << e.what();
        TLOG(lcNotification) << "Stack: " << e.detail;
    }
    co_return false;
}
