#pragma once

#include "platform/desktop_notifier.h"

#include <QHash>
#include <QList>
#include <chrono>

// DesktopNotifier over the freedesktop notification protocol
// (org.freedesktop.Notifications on the session bus).
class FreedesktopNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    // A notification server that has not answered by then counts as absent:
    // the toast must not hold up a ringing call.
    static constexpr std::chrono::milliseconds callTimeout{3000};
    // Toasts whose clicks are still recognised.
    static constexpr int maxTracked = 100;

    explicit FreedesktopNotifier(QObject* parent = nullptr);

    QCoro::Task<> registerApp(QString appName) override;
    QCoro::Task<> show(Toast toast) override;

private Q_SLOTS:
    void _onActionInvoked(uint id, const QString& actionKey);
    void _onNotificationClosed(uint id, uint reason);

private:
    QString _appName;
    bool _subscribed = false;
    // The server reads a subset of HTML in bodies ("body-markup").
    bool _bodyMarkup = false;
    // Server ids of our toasts, to their identifiers: the last
    // `maxTracked`, oldest first in `_order` (a server that never reports
    // its toasts closed must not make the table grow all day).
    QHash<uint, QString> _identifiers;
    QList<uint> _order;
};
