/*
 * Puts a tray icon on D-Bus as two exported objects, one for the icon and one for its menu, and
 * announces it to the desktop's tray watcher. SniTrayIcon holds the pixmaps, tooltip and menu
 * entries; the two adaptors keep no copy and read them when the host asks. A setter stores the new
 * value first and then emits a signal, which an adaptor passes on to the bus, so a host that reads
 * back at once gets the new state. Clicks come the other way, through adaptor slots into
 * hostEvent() and menuEvent(). The marshalling operators and registerTypes() have to be in place
 * before the objects are exported.
 */
#include "platform/sni_tray_icon.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QtEndian>
#include <algorithm>

// The protocol's compound values, as D-Bus marshals them.
struct SniToolTip {
    QString iconName;
    QList<SniTrayIcon::Pixmap> pixmaps;
    QString title;
    QString text;
};
// A menu entry and, in a layout, the entries under it (each in a variant).
struct SniMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<SniMenuLayout> children;
};
struct SniMenuItem {
    int id = 0;
    QVariantMap properties;
};
struct SniMenuItemKeys {
    int id = 0;
    QStringList names;
};
struct SniMenuEvent {
    int id = 0;
    QString eventId;
    // Never empty: D-Bus has no empty variant (and Qt works the type's
    // signature out from a default value).
    QDBusVariant data{QVariant(0)};
    uint timestamp = 0;
};
using SniPixmapList = QList<SniTrayIcon::Pixmap>;
using SniMenuItemList = QList<SniMenuItem>;
using SniMenuItemKeysList = QList<SniMenuItemKeys>;
using SniMenuEventList = QList<SniMenuEvent>;

Q_DECLARE_METATYPE(SniTrayIcon::Pixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(SniMenuLayout)
Q_DECLARE_METATYPE(SniMenuItem)
Q_DECLARE_METATYPE(SniMenuItemKeys)
Q_DECLARE_METATYPE(SniMenuEvent)

QDBusArgument& operator<<(QDBusArgument& arg, const SniTrayIcon::Pixmap& pixmap) {
    // Fields travel by position, not by name, here as (iiay). The order must match the reading
    // operator and the protocol; swapping two fields changes the signature or silently exchanges
    // their values.
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}
// qDBusRegisterMetaType() needs both operators for a type, so a reader exists even for values this
// program only sends.
const QDBusArgument& operator>>(const QDBusArgument& arg, SniTrayIcon::Pixmap& pixmap) {
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

// A D-Bus signature cannot contain itself, so a child is wrapped in a variant: the signature stays
// (ia{sv}av) at any depth. Marshalling the variant's content comes back to this operator, once for
// each child.
QDBusArgument& operator<<(QDBusArgument& arg, const SniMenuLayout& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    // The element type is given up front because an entry without children still writes an array,
    // and an empty array needs a type too.
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const SniMenuLayout& child : item.children) {
        arg << QDBusVariant(QVariant::fromValue(child));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniMenuLayout& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // The target may already hold children; reading appends, so they are dropped first.
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // A structure inside a variant arrives as a still unread QDBusArgument; the cast reads it
        // with this same operator, which descends one level.
        item.children << qdbus_cast<SniMenuLayout>(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniMenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniMenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniMenuItemKeys& item) {
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniMenuItemKeys& item) {
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniMenuEvent& event) {
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {

// The static's initialiser runs once per process, however many icons are made. The constructor
// calls this, so the types are known to Qt D-Bus before create() can export an adaptor that uses
// them.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<SniTrayIcon::Pixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<SniMenuLayout>();
        qDBusRegisterMetaType<SniMenuItem>();
        qDBusRegisterMetaType<SniMenuItemList>();
        qDBusRegisterMetaType<SniMenuItemKeys>();
        qDBusRegisterMetaType<SniMenuItemKeysList>();
        qDBusRegisterMetaType<SniMenuEvent>();
        qDBusRegisterMetaType<SniMenuEventList>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The images a host picks from: the icon's own sizes, or the usual panel
// sizes when it has none of its own.
QList<SniTrayIcon::Pixmap> pixmapsOf(const QIcon& icon) {
    // An icon without sizes of its own, such as a scalable one, gets the four fallback sizes. A
    // null icon gets them too, but each then renders to a null image and is skipped, which leaves
    // an empty list.
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) {
        sizes = {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48)};
    }
    QList<SniTrayIcon::Pixmap> out;
    for (const QSize& size : sizes) {
        // The limit keeps one pixmap to at most 256 × 256 × 4 = 262144 bytes on the bus.
        if (size.isEmpty() || size.width() > 256 || size.height() > 256) {
            continue;
        }
        const QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            continue;
        }
        // The icon may render smaller than asked, so the dimensions come from the image and not
        // from `size`: the host needs them to agree with the length of the data.
        SniTrayIcon::Pixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* to = reinterpret_cast<uchar*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4) {
                // QImage keeps a pixel as one number in the machine's byte order, while the
                // protocol wants alpha, red, green, blue. 0x80FF0000 is written as the bytes 80 FF
                // 00 00 on either kind of machine.
                qToBigEndian<quint32>(line[x], to);
            }
        }
        out << pixmap;
    }
    return out;
}

// The item's side of the protocol, on /StatusNotifierItem.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The adaptor is a child of `object` and goes with it. SniTrayIcon deletes that object in
    // remove(), which its destructor calls, so the reference to the icon does not outlive it.
    ItemAdaptor(QObject* object, SniTrayIcon& icon)
        : QDBusAbstractAdaptor(object)
        , _icon(icon) {
        // The signals sent to the host carry no data; it reads IconPixmap or ToolTip again to get
        // the new value.
        connect(&icon, &SniTrayIcon::iconChanged, this, &ItemAdaptor::NewIcon);
        connect(&icon, &SniTrayIcon::toolTipChanged, this, &ItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QGuiApplication::applicationDisplayName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString none() const { return {}; }
    SniPixmapList iconPixmap() const { return _icon.pixmaps(); }
    SniPixmapList noPixmaps() const { return {}; }
    // The text goes in the title field; icon name, pixmaps and body stay empty.
    SniToolTip toolTip() const { return {{}, {}, _icon.toolTip(), {}}; }
    bool itemIsMenu() const { return false; }
    // Leads the host from the item to the second object, so it must be the path that create()
    // registers for the menu.
    QDBusObjectPath menu() const { return QDBusObjectPath(SniTrayIcon::menuPath); }

public Q_SLOTS:
    // The host's screen coordinates are dropped; listeners get only the name of the click, in the
    // words TrayIcon::event uses.
    void Activate(int, int) { _icon.hostEvent(QStringLiteral("click")); }
    void SecondaryActivate(int, int) { _icon.hostEvent(QStringLiteral("middle-click")); }
    void ContextMenu(int, int) { _icon.hostEvent(QStringLiteral("right-click")); }
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    SniTrayIcon& _icon;
};

// The menu, on /MenuBar: entry 0 is the root, entries 1… the menu's in order.
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    MenuAdaptor(QObject* object, SniTrayIcon& icon)
        : QDBusAbstractAdaptor(object)
        , _icon(icon) {
        // Parent 0 declares the whole menu changed, since setMenu() replaces it as a whole.
        connect(&icon, &SniTrayIcon::menuChanged, this,
                [this](uint revision) { Q_EMIT LayoutUpdated(revision, 0); });
        connect(&icon, &SniTrayIcon::menuWanted, this, [this] { Q_EMIT ItemActivationRequested(0, 0); });
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // Qt D-Bus sends the return value first and the reference parameter after it, so the reply is
    // the revision and then the layout. The menu is one level deep: only the root has children,
    // and a depth of 0 leaves them out, while any other depth gives the same list.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   SniMenuLayout& layout) {
        layout = SniMenuLayout{parentId, properties(parentId, propertyNames), {}};
        if (parentId == 0 && recursionDepth != 0) {
            for (int id = 1; id <= entryCount(); ++id) {
                layout.children << SniMenuLayout{id, properties(id, propertyNames), {}};
            }
        }
        return _icon.menuRevision();
    }

    // An empty `ids` asks for the whole menu, root included. Ids outside the menu are left out of
    // the answer without an error.
    SniMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        SniMenuItemList out;
        for (int id = 0; id <= entryCount(); ++id) {
            if (ids.isEmpty() || ids.contains(id)) {
                out << SniMenuItem{id, properties(id, propertyNames)};
            }
        }
        return out;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        return QDBusVariant(properties(id, {name}).value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { _icon.menuEvent(id, eventId); }

    // Parameters name their types in full: Qt D-Bus's introspection looks them
    // up by the name written here.
    QList<int> EventGroup(const QList<SniMenuEvent>& events) {
        QList<int> unknown;
        for (const SniMenuEvent& event : events) {
            if (event.id < 0 || event.id > entryCount()) {
                unknown << event.id;
            } else {
                _icon.menuEvent(event.id, event.eventId);
            }
        }
        return unknown;
    }

    // False says that the host needs no fresh layout before it opens the menu: changes are
    // announced when setMenu() makes them.
    bool AboutToShow(int) { return false; }

    QList<int> AboutToShowGroup(const QList<int>&, QList<int>& idErrors) {
        idErrors.clear();
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const QList<SniMenuItem>& updated, const QList<SniMenuItemKeys>& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    int entryCount() const { return static_cast<int>(_icon.menu().size()); }

    // Builds the entry's properties from its label, then narrows them to the wanted names. An
    // empty `wanted` means no narrowing; a name the entry lacks is left out, and an id outside the
    // menu gives an empty map.
    QVariantMap properties(int id, const QStringList& wanted) const {
        QVariantMap all;
        if (id == 0) {
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else if (id > 0 && id <= entryCount()) {
            const QString& label = _icon.menu()[std::size_t(id - 1)].label;
            if (label.isEmpty()) {
                all.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                // An underscore marks the access key: a real one is doubled.
                QString text = label;
                // replace() changes the string in place, hence the copy. "a_b" is sent as "a__b"
                // and shown as "a_b".
                all.insert(QStringLiteral("label"), text.replace(QLatin1Char('_'), QStringLiteral("__")));
            }
        }
        if (wanted.isEmpty()) {
            return all;
        }
        QVariantMap some;
        for (const QString& name : wanted) {
            if (all.contains(name)) {
                some.insert(name, all.value(name));
            }
        }
        return some;
    }

    SniTrayIcon& _icon;
};

} // namespace

SniTrayIcon::SniTrayIcon(const QDBusConnection& bus, QObject* parent)
    : TrayIcon(parent)
    , _bus(bus)
    , _hostWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration) {
    registerTypes();
    // A host that starts, or starts again, after the icon was made.
    connect(&_hostWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (_created) {
            _registerWithHost();
        }
    });
}

// Must run before the members go: the adaptors refer to this object, and as children of QObject
// they would otherwise be deleted only after the members they read.
SniTrayIcon::~SniTrayIcon() {
    remove();
}

// A second call while the icon is up only swaps image and tooltip and tells the host; the bus name
// and objects stay.
void SniTrayIcon::create(const QString& iconPath, const QString& toolTip) {
    _pixmaps = iconPath.isEmpty() ? QList<Pixmap>() : pixmapsOf(QIcon(iconPath));
    _toolTip = toolTip;
    if (_created) {
        Q_EMIT iconChanged();
        Q_EMIT toolTipChanged();
        return;
    }
    // Keeps names apart when one process makes several icons, or removes one and creates it again:
    // process 4242 takes the endings 4242-1, then 4242-2.
    static int count = 0;
    _service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(++count);
    _itemObject = new QObject(this);
    new ItemAdaptor(_itemObject, *this);
    _menuObject = new QObject(this);
    new MenuAdaptor(_menuObject, *this);
    // Both objects are exported before the name is taken and the host is told, because the host
    // may start reading them as soon as it hears of the item.
    _bus.registerObject(itemPath, _itemObject, QDBusConnection::ExportAdaptors);
    _bus.registerObject(menuPath, _menuObject, QDBusConnection::ExportAdaptors);
    _bus.registerService(_service);
    _created = true;
    _registerWithHost();
}

// Asks without blocking. Attempts count from 1, so a failing host is asked five times at most,
// with four pauses between. ServiceUnknown ends the series early: no watcher is running, and
// _hostWatcher starts a new series when one appears.
void SniTrayIcon::_registerWithHost(int attempt) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                       watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    message << _service;
    auto* call = new QDBusPendingCallWatcher(_bus.asyncCall(message), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, attempt] {
        call->deleteLater();
        // A host that has just taken its name may not answer yet: ask again
        // a few times, a second apart.
        if (call->isError() && _created && attempt < maxRegisterAttempts &&
            call->error().type() != QDBusError::ServiceUnknown) {
            QTimer::singleShot(registerRetryDelay, this, [this, attempt] {
                // The icon may have been removed during the pause.
                if (_created) {
                    _registerWithHost(attempt + 1);
                }
            });
        }
    });
}

void SniTrayIcon::setToolTip(const QString& toolTip) {
    if (toolTip != _toolTip) {
        _toolTip = toolTip;
        Q_EMIT toolTipChanged();
    }
}

void SniTrayIcon::setIcon(const QIcon& icon) {
    _pixmaps = pixmapsOf(icon);
    Q_EMIT iconChanged();
}

// Entries are numbered by position, and the revision rises with each call, from 1 to 2 on the
// first. It may be called before create(), which leaves the menu alone but replaces pixmaps and
// tooltip.
void SniTrayIcon::setMenu(const std::vector<MenuEntry>& entries) {
    _menu = entries;
    Q_EMIT menuChanged(++_revision);
}

// Ids start at 1, so id 1 runs _menu[0]. Other events, ids outside the menu and entries without an
// action are ignored. The action is copied, so a setMenu() before the timer fires does not affect
// it.
void SniTrayIcon::menuEvent(int id, const QString& eventId) {
    if (eventId != QLatin1String("clicked") || id < 1 || id > static_cast<int>(_menu.size())) {
        return;
    }
    // After the host has its answer: an entry may end the program.
    const std::function<void()> action = _menu[std::size_t(id - 1)].action;
    if (action) {
        QTimer::singleShot(0, this, action);
    }
}

void SniTrayIcon::popUpMenu() {
    // The host draws the menu; asking for entry 0 asks it to open the menu.
    Q_EMIT menuWanted();
}

// Does nothing when no icon is up, so repeated calls are harmless. The flag is cleared first,
// which also stops pending registration retries. Menu and revision are kept for a later create().
void SniTrayIcon::remove() {
    if (!_created) {
        return;
    }
    _created = false;
    _bus.unregisterService(_service);
    _bus.unregisterObject(itemPath);
    _bus.unregisterObject(menuPath);
    delete _itemObject;
    _itemObject = nullptr;
    delete _menuObject;
    _menuObject = nullptr;
}

bool SniTrayIcon::isAvailable() const {
    // The order matters: without a connection there is no bus interface to ask.
    if (!_bus.isConnected() || !_bus.interface()->isServiceRegistered(watcherService)) {
        return false;
    }
    // A watcher can run with no host to draw icons, so its property is read as well. The call
    // blocks for up to two seconds; a timeout comes back as an error message and counts as not
    // available.
    const QDBusMessage reply =
        _bus.call(QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                 QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("Get"))
                      << watcherService << QStringLiteral("IsStatusNotifierHostRegistered"),
                  QDBus::Block, 2000);
    // Properties.Get wraps its result in a variant, which has to be unpacked before the bool can
    // be read.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

#include "sni_tray_icon.moc"
