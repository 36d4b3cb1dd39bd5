// The session's instance is the owner of the application's name on the
// session bus: the bus hands the name to one process at a time and takes it
// back when that process ends, however it ends. The owner answers
// org.freedesktop.Application.Activate, which a second start calls.
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QVariantMap>

namespace {

const QString objectPath = QStringLiteral("/com/tolvane/Pindrel");
const QString activationInterface = QStringLiteral("org.freedesktop.Application");
constexpr int activationTimeoutMs = 5000;

// The object on the bus; its one exported method forwards to the instance.
class ApplicationObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationObject(SingleInstance& instance)
        : QObject(&instance)
        , _instance(instance) {}

public Q_SLOTS:
    // `platformData` carries the caller's start-up notification id, which an
    // X11 window manager does not need to grant the focus here.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData) {
        Q_UNUSED(platformData)
        Q_EMIT _instance.activationRequested();
    }

    // The actions: "quit", as a desktop's "Quit" entry for the application
    // calls it, and "toggle", the window in or out.
    Q_SCRIPTABLE void ActivateAction(const QString& name, const QVariantList& parameter,
                                     const QVariantMap& platformData) {
        Q_UNUSED(parameter)
        Q_UNUSED(platformData)
        if (name == u"quit") {
            Q_EMIT _instance.quitRequested();
        } else if (name == u"toggle") {
            Q_EMIT _instance.toggleRequested();
        }
    }

private:
    SingleInstance& _instance;
};

class DBusSingleInstance : public SingleInstance {
public:
    // The user's own profile is known on the bus by the application's
    // identifier; another profile by a name of its own.
    explicit DBusSingleInstance(const QString& dataDirectory)
        : _name(dataDirectory == QDir::homePath() + QStringLiteral("/.local/share/") +
                                     QCoreApplication::applicationName()
                    ? applicationId
                    : applicationId + QStringLiteral(".Profile_") + profileKey(dataDirectory)) {}

    Claim claim() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()) {
            return Claim::unavailable;
        }
        // The object first: a second start may call it as soon as the name
        // is ours.
        if (!_object) {
            _object = new ApplicationObject(*this);
            bus.registerObject(objectPath, _object, QDBusConnection::ExportScriptableSlots);
        }
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus.interface()->registerService(_name, QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid()) {
            return Claim::unavailable;
        }
        if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            return Claim::claimed;
        }
        bus.unregisterObject(objectPath);
        return Claim::heldElsewhere;
    }

    bool activateRunning() override {
        QDBusMessage call = QDBusMessage::createMethodCall(_name, objectPath, activationInterface,
                                                           QStringLiteral("Activate"));
        QVariantMap platformData;
        const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
        if (!startupId.isEmpty()) {
            platformData.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startupId));
        }
        call << platformData;
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, activationTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    bool toggleRunning() override { return _activateAction(QStringLiteral("toggle")); }
    bool quitRunning() override { return _activateAction(QStringLiteral("quit")); }

    QString name() const override { return _name; }

private:
    bool _activateAction(const QString& action) {
        QDBusMessage call = QDBusMessage::createMethodCall(_name, objectPath, activationInterface,
                                                           QStringLiteral("ActivateAction"));
        call << action << QVariantList() << QVariantMap();
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(call, QDBus::Block, activationTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QString _name;
    ApplicationObject* _object = nullptr;
};

} // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const QString& dataDirectory) {
    return std::make_unique<DBusSingleInstance>(dataDirectory);
}

#include "dbus_single_instance.moc"
