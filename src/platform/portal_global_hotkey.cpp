// A global key from the XDG desktop portal (org.freedesktop.portal.
// GlobalShortcuts, version 1): a session is created, the one shortcut bound
// in it with the key as its preferred trigger, and the portal's Activated
// signal presses it. The desktop decides the trigger (it may ask the user,
// or give none when the key is taken) and says which in its answer, and
// again whenever the user changes it.
//
// Each of the portal's requests answers through a Response signal on a
// request object whose path the caller can know in advance (its token and
// the caller's bus name); the signal is subscribed to before the call, so an
// answer that comes at once is not missed.
#include "common/text_cut.h"
#include "platform/linux_global_hotkey.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <functional>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString shortcutId = QStringLiteral("toggle-window");
const QString shortcutDescription = QStringLiteral("Show or hide the Tolvane Pindrel window");
// Long enough for the bus to start the portal on first use.
constexpr int callTimeoutMs = 25000;
// A trigger text is the desktop's; it reaches the settings page and the log.
constexpr qsizetype maxTriggerLength = 64;

using Shortcuts = QList<QPair<QString, QVariantMap>>;

// The portal's shortcut list, a(sa{sv}), as it arrives inside a variant or
// a signal's argument.
Shortcuts shortcutsFrom(const QVariant& value) {
    Shortcuts shortcuts;
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        return shortcuts;
    }
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(sa{sv})") {
        return shortcuts;
    }
    argument >> shortcuts;
    return shortcuts;
}

// Modifiers and a key name from xkbcommon, joined by "+", as the portal
// writes a shortcut's trigger.
QString portalTrigger(QChar letter, Qt::KeyboardModifiers modifiers) {
    QStringList parts;
    if (modifiers & Qt::ControlModifier) {
        parts << QStringLiteral("CTRL");
    }
    if (modifiers & Qt::AltModifier) {
        parts << QStringLiteral("ALT");
    }
    if (modifiers & Qt::ShiftModifier) {
        parts << QStringLiteral("SHIFT");
    }
    if (modifiers & Qt::MetaModifier) {
        parts << QStringLiteral("LOGO");
    }
    // A letter's key is named by its lower-case letter.
    parts << QString(letter.toLower());
    return parts.join(QLatin1Char('+'));
}

class PortalGlobalHotkey : public GlobalHotkey {
    Q_OBJECT

public:
    explicit PortalGlobalHotkey(std::unique_ptr<GlobalHotkey> fallback)
        : _bus(QDBusConnection::sessionBus())
        , _fallback(std::move(fallback)) {
        qDBusRegisterMetaType<QPair<QString, QVariantMap>>();
        qDBusRegisterMetaType<Shortcuts>();
        if (_fallback) {
            connect(_fallback.get(), &GlobalHotkey::pressed, this, &GlobalHotkey::pressed);
            connect(_fallback.get(), &GlobalHotkey::reachChanged, this, &GlobalHotkey::reachChanged);
        }
    }

    ~PortalGlobalHotkey() override { unregisterKey(); }

    void registerKey(QChar letter, Qt::KeyboardModifiers modifiers) override {
        unregisterKey();
        _preferredTrigger = portalTrigger(letter, modifiers);
        _letter = letter;
        _modifiers = modifiers;
        if (!_bus.isConnected()) {
            _useFallback(QStringLiteral("no session bus to reach the desktop portal on"));
            return;
        }
        _setReach(Reach::asking, {});
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Get"));
        call << shortcutsInterface << QStringLiteral("version");
        _await(call, [this](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage) {
                _useFallback(
                    QStringLiteral("the desktop portal offers no global shortcuts (%1)")
                        .arg(reply.errorName().isEmpty() ? QStringLiteral("no answer") : reply.errorName()));
                return;
            }
            _createSession();
        });
    }

    void unregisterKey() override {
        ++_generation;
        _unsubscribe();
        if (!_session.isEmpty()) {
            // Closing the session releases the key; the bus would on our
            // exit too.
            _bus.asyncCall(QDBusMessage::createMethodCall(portalService, _session, sessionInterface,
                                                          QStringLiteral("Close")));
            _bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                            SLOT(_onActivated(QDBusMessage)));
            _bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"),
                            this, SLOT(_onShortcutsChanged(QDBusMessage)));
            _session.clear();
        }
        if (_usingFallback) {
            _fallback->unregisterKey();
            _usingFallback = false;
        }
        _trigger.clear();
    }

    Reach reach() const override { return _usingFallback ? _fallback->reach() : _reach; }
    QString trigger() const override { return _usingFallback ? QString() : _trigger; }
    QString limitation() const override {
        if (_usingFallback && !_fallback->limitation().isEmpty()) {
            return _limitation + QStringLiteral("; ") + _fallback->limitation();
        }
        return _limitation;
    }

private Q_SLOTS:
    void _onResponse(const QDBusMessage& message) {
        if (message.path() != _pending || message.arguments().size() < 2) {
            return;
        }
        _unsubscribe();
        const uint code = message.arguments().at(0).toUInt();
        const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
        const std::function<void(uint, const QVariantMap&)> next = std::exchange(_onAnswer, {});
        if (next) {
            next(code, results);
        }
    }

    void _onActivated(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() >= 2 && args.at(0).value<QDBusObjectPath>().path() == _session &&
            args.at(1).toString() == shortcutId) {
            Q_EMIT pressed();
        }
    }

    void _onShortcutsChanged(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() >= 2 && args.at(0).value<QDBusObjectPath>().path() == _session) {
            _takeBound(shortcutsFrom(args.at(1)), true);
        }
    }

private:
    // Calls a portal method that answers through a request object, and
    // hands its response to `then`.
    void _request(const QString& method, const QVariantList& arguments,
                  std::function<void(uint, const QVariantMap&)> then) {
        const QString expected = _requestPathFor(_token());
        _subscribe(expected);
        _onAnswer = std::move(then);
        QVariantList args = arguments;
        QVariantMap options = args.takeLast().toMap();
        options.insert(QStringLiteral("handle_token"), expected.section(QLatin1Char('/'), -1));
        args << options;
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
        call.setArguments(args);
        // The reply may come after the request's answer, when the next
        // request is under way already: it speaks only of its own.
        _await(call, [this, method, expected](const QDBusMessage& reply) {
            if (_pending != expected) {
                return;
            }
            if (reply.type() != QDBusMessage::ReplyMessage) {
                _unsubscribe();
                _onAnswer = {};
                _fail(QStringLiteral("the desktop portal refused %1 (%2)").arg(method, reply.errorName()));
                return;
            }
            // An older portal may not have used the path asked for.
            const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
            if (!handle.isEmpty() && handle != expected) {
                _unsubscribe();
                _subscribe(handle);
            }
        });
    }

    void _createSession() {
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), _token());
        _request(QStringLiteral("CreateSession"), {options}, [this](uint code, const QVariantMap& results) {
            const QString session = results.value(QStringLiteral("session_handle")).toString();
            if (code != 0 || session.isEmpty()) {
                _fail(QStringLiteral("the desktop portal did not open a shortcuts session (response %1)")
                          .arg(code));
                return;
            }
            _session = session;
            _bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                         SLOT(_onActivated(QDBusMessage)));
            _bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"),
                         this, SLOT(_onShortcutsChanged(QDBusMessage)));
            _bind();
        });
    }

    void _bind() {
        QVariantMap properties;
        properties.insert(QStringLiteral("description"), shortcutDescription);
        properties.insert(QStringLiteral("preferred_trigger"), _preferredTrigger);
        const Shortcuts shortcuts{{shortcutId, properties}};
        _request(QStringLiteral("BindShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(_session)), QVariant::fromValue(shortcuts), QString(),
                  QVariantMap()},
                 [this](uint code, const QVariantMap& results) {
                     if (code != 0) {
                         _fail(code == 1 ? QStringLiteral("the key was not allowed when the desktop asked")
                                         : QStringLiteral("the desktop portal could not bind the key"));
                         return;
                     }
                     const Shortcuts bound = shortcutsFrom(results.value(QStringLiteral("shortcuts")));
                     if (_takeBound(bound, false)) {
                         return;
                     }
                     // Some portals answer the bind without the triggers:
                     // the list says what was given.
                     _list();
                 });
    }

    void _list() {
        _request(QStringLiteral("ListShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(_session)), QVariantMap()},
                 [this](uint code, const QVariantMap& results) {
                     if (code == 0) {
                         _takeBound(shortcutsFrom(results.value(QStringLiteral("shortcuts"))), true);
                     } else {
                         _takeBound({}, true);
                     }
                 });
    }

    // The trigger of our shortcut among those bound; false when the list
    // does not say and `final` is false (another question may).
    bool _takeBound(const Shortcuts& shortcuts, bool final) {
        for (const auto& [id, properties] : shortcuts) {
            if (id != shortcutId) {
                continue;
            }
            const QString trigger =
                text_cut::cut(properties.value(QStringLiteral("trigger_description")).toString().simplified(),
                              maxTriggerLength, u"…");
            if (trigger.isEmpty() && !final) {
                return false;
            }
            if (trigger.isEmpty()) {
                _setReach(Reach::nowhere, QStringLiteral("the desktop gave the shortcut no key (%1 may be "
                                                         "taken); a key can be given to it in the desktop's "
                                                         "shortcut settings")
                                              .arg(_preferredTrigger));
            } else {
                _trigger = trigger;
                _setReach(Reach::everywhere, {});
            }
            return true;
        }
        if (!final) {
            return false;
        }
        _setReach(Reach::nowhere, QStringLiteral("the desktop did not bind the shortcut"));
        return true;
    }

    // The portal cannot help: the fallback, where there is one, is what the
    // user gets.
    void _useFallback(const QString& why) {
        if (!_fallback) {
            _setReach(Reach::nowhere, why);
            return;
        }
        _limitation = why;
        try {
            _fallback->registerKey(_letter, _modifiers);
            _usingFallback = true;
            Q_EMIT reachChanged();
        } catch (const HotkeyError& e) {
            _setReach(Reach::nowhere, why + QStringLiteral("; ") + QString::fromUtf8(e.what()));
        }
    }

    void _fail(const QString& why) { _setReach(Reach::nowhere, why); }

    void _setReach(Reach reach, const QString& limitation) {
        _reach = reach;
        _limitation = limitation;
        if (reach != Reach::everywhere) {
            _trigger.clear();
        }
        Q_EMIT reachChanged();
    }

    // Runs `then` with the reply, unless the key was unregistered (or
    // registered anew) in the meantime.
    void _await(const QDBusMessage& call, std::function<void(const QDBusMessage&)> then) {
        auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, callTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, generation = _generation, then = std::move(then)](QDBusPendingCallWatcher* pending) {
                    pending->deleteLater();
                    if (generation == _generation) {
                        then(pending->reply());
                    }
                });
    }

    void _subscribe(const QString& path) {
        _pending = path;
        _bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                     SLOT(_onResponse(QDBusMessage)));
    }

    void _unsubscribe() {
        if (!_pending.isEmpty()) {
            _bus.disconnect(portalService, _pending, requestInterface, QStringLiteral("Response"), this,
                            SLOT(_onResponse(QDBusMessage)));
            _pending.clear();
        }
    }

    QString _requestPathFor(const QString& token) const {
        QString sender = _bus.baseService();
        sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0)
            .replace(QLatin1Char('.'), QLatin1Char('_'));
        return portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    }

    static QString _token() {
        return QStringLiteral("tolvane_%1").arg(QRandomGenerator::global()->generate());
    }

    QDBusConnection _bus;
    std::unique_ptr<GlobalHotkey> _fallback;
    bool _usingFallback = false;
    // Counts registrations: a reply to an earlier one is not acted on.
    quint64 _generation = 0;
    QChar _letter;
    Qt::KeyboardModifiers _modifiers;
    QString _preferredTrigger;
    // The request object whose answer is awaited.
    QString _pending;
    std::function<void(uint, const QVariantMap&)> _onAnswer;
    QString _session;
    Reach _reach = Reach::asking;
    QString _trigger;
    QString _limitation;
};

} // namespace

std::unique_ptr<GlobalHotkey> createPortalGlobalHotkey(std::unique_ptr<GlobalHotkey> fallback) {
    return std::make_unique<PortalGlobalHotkey>(std::move(fallback));
}

#include "portal_global_hotkey.moc"
