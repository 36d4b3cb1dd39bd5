/*
 * Shows toasts through the session bus and turns the server's signals back into the notifier's
 * own. registerApp() comes first: it learns whether bodies are read as markup, keeps the program's
 * name for later toasts and subscribes to the signals. show() then files each toast's identifier
 * under the id the server gave it, and the two slots look it up there, ignoring ids they do not
 * find.
 */
#include "platform/freedesktop_notifier.h"

#include "common/application_id.h"

#include <QCoro/QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Action keys: "default" is a click on the toast itself.
const QString defaultAction = QStringLiteral("default");
const QString buttonPrefix = QStringLiteral("button-");

// Waits without blocking the event loop. An error reply, a timeout included, becomes a
// NotifierError thrown into the awaiting coroutine, with the D-Bus error name as its detail.
QCoro::Task<QDBusMessage> call(QDBusMessage message) {
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(
        message, static_cast<int>(FreedesktopNotifier::callTimeout.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw NotifierError(reply.errorMessage().toStdString(), reply.errorName());
    }
    co_return reply;
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QObject* parent)
    : DesktopNotifier(parent) {}

QCoro::Task<> FreedesktopNotifier::registerApp(QString appName) {
    // The protocol has no registration: a first answer from the server is it.
    QPointer<FreedesktopNotifier> self(this);
    // The answer itself is not used; without a server this throws, and no member has changed yet.
    co_await call(
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetServerInformation")));
    // The notifier may be destroyed while the coroutine is suspended, so `self` is checked after
    // each wait before a member is touched.
    if (!self) {
        co_return;
    }
    const QDBusMessage capabilities = co_await call(
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")));
    if (!self) {
        co_return;
    }
    _bodyMarkup = capabilities.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    _appName = appName;
    // Set only when both signals are connected; later calls then skip this.
    if (!_subscribed) {
        // Bound to the service name: only its owner's signals arrive here.
        QDBusConnection bus = QDBusConnection::sessionBus();
        _subscribed = bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(_onActionInvoked(uint, QString))) &&
                      bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                                  SLOT(_onNotificationClosed(uint, uint)));
    }
}

QCoro::Task<> FreedesktopNotifier::show(Toast toast) {
    // A flat list of keys and labels in turn: buttons A and B give "default", its label,
    // "button-0", "A", "button-1", "B".
    QStringList actions{defaultAction, QString()};
    for (int i = 0; i < toast.buttons.size(); ++i) {
        actions << buttonPrefix + QString::number(i) << toast.buttons[i];
    }
    // No "suppress-sound" hint: the server plays its default sound.
    // The desktop entry and its icon name the program beside the toast.
    const QVariantMap hints{{QStringLiteral("category"), QStringLiteral("im.received")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
                            {QStringLiteral("desktop-entry"), applicationId}};
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // A body with "<" or "&" from outside would be read as markup by such a
    // server (and an image in it fetched); the title is always plain text.
    const QString body = _bodyMarkup ? toast.body.toHtmlEscaped() : toast.body;
    // The order and the integer types are those of the protocol's Notify. The 0 replaces no
    // earlier toast; the -1 leaves the time on screen to the server.
    message << _appName << uint(0) << applicationId << toast.title << body << actions << hints << int(-1);
    QPointer<FreedesktopNotifier> self(this);
    const QDBusMessage reply = co_await call(message);
    if (!self) {
        co_return;
    }
    const uint id = reply.arguments().value(0).toUInt();
    _identifiers.insert(id, toast.identifier);
    // A server may give an id again. Were it listed twice, dropping the older entry below would
    // also forget the new toast.
    _order.removeOne(id);
    _order << id;
    // The 101st toast pushes out the oldest, whose clicks and closing are ignored from then on.
    while (_order.size() > maxTracked) {
        _identifiers.remove(_order.takeFirst());
    }
    Q_EMIT shown(toast.identifier);
}

void FreedesktopNotifier::_onActionInvoked(uint id, const QString& actionKey) {
    const auto it = _identifiers.constFind(id);
    if (it == _identifiers.cend()) {
        return; // another program's toast
    }
    if (actionKey == defaultAction) {
        Q_EMIT clicked(*it);
    } else if (actionKey.startsWith(buttonPrefix)) {
        // "button-1" gives index 1, the position in the toast's `buttons`; a key without a number
        // after the prefix is dropped.
        bool ok = false;
        const int index = actionKey.mid(buttonPrefix.size()).toInt(&ok);
        if (ok) {
            Q_EMIT buttonClicked(*it, index);
        }
    }
}

void FreedesktopNotifier::_onNotificationClosed(uint id, uint reason) {
    // Taking the entry out also ends the tracking: a later action with this id finds nothing. An
    // unknown id gives an empty identifier and no signal.
    const QString identifier = _identifiers.take(id);
    _order.removeOne(id);
    if (identifier.isEmpty()) {
        return;
    }
    // Indexed by the protocol's reason, which starts at 1: 2 is "dismissed by the user". Anything
    // above 4, say 9, is told as "undefined".
    static const char* const reasons[] = {"undefined", "expired", "dismissed by the user",
                                          "closed by the program", "undefined"};
    Q_EMIT closed(identifier, QString::fromLatin1(reasons[reason < 5 ? reason : 4]));
}

// The tray is not needed here, as toasts go to the server directly. The notifier has no QObject
// parent, so the returned pointer alone owns it.
std::unique_ptr<DesktopNotifier> createDesktopNotifier(TrayIcon& /*tray*/) {
    return std::make_unique<FreedesktopNotifier>();
}
