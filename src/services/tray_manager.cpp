#include "services/tray_manager.h"

#include "common/atomic_file.h"
#include "common/logging.h"
#include "platform/runtime_directory.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <cmath>

TrayManager::TrayManager(std::unique_ptr<TrayIcon> tray, QObject* parent)
    : QObject(parent)
    , _tray(std::move(tray)) {}

QString TrayManager::toolTipFor(ConnectionStatus status) {
    switch (status) {
    case ConnectionStatus::connecting:
        return QStringLiteral("Tolvane Pindrel - Connecting...");
    case ConnectionStatus::connected:
        return QStringLiteral("Tolvane Pindrel - Connected");
    case ConnectionStatus::reconnecting:
        return QStringLiteral("Tolvane Pindrel - Reconnecting...");
    case ConnectionStatus::disconnected:
        break;
    }
    return QStringLiteral("Tolvane Pindrel - Disconnected");
}

QString TrayManager::iconDirectory() {
    return runtimeDirectory();
}

QString TrayManager::_getIconPath(const QString& asset) {
    try {
        QFile source(asset);
        if (!source.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("Cannot read " + asset.toStdString() + ": " +
                                     source.errorString().toStdString());
        }
        // The user's own runtime directory: a file of a fixed name in the
        // shared temporary folder would belong to whoever wrote it first.
        const QString directory = iconDirectory();
        if (!makePrivateDirectory(directory)) {
            throw std::runtime_error("Cannot create " + directory.toStdString());
        }
        QString target = directory + QStringLiteral("/tray_icon.ico");
        writeFileAtomically(target, source.readAll());
        TLOG(lcTray) << "Icon extracted to: " << target;
        return target;
    } catch (const std::exception& e) {
        TLOG(lcTray) << "Failed to extract icon: " << e.what();
        return QString();
    }
}

void TrayManager::initialize() {
    const QString iconPath = _getIconPath();
    TLOG(lcTray) << "Initializing system tray...";
    if (!_tray->isAvailable()) {
        // The icon is still made: a tray host that starts later picks it up.
        TLOG(lcTray) << "No system tray available on this desktop yet";
    }
    _toolTip = toolTipFor(ConnectionStatus::disconnected);
    _tray->create(iconPath, _toolTip);
    _baseIcon = iconPath.isEmpty() ? QIcon() : QIcon(iconPath);
    _badge.reset();
    TLOG(lcTray) << "System tray initialized";

    const auto call = [](const std::function<void()>& callback) {
        if (callback) {
            callback();
        }
    };
    _tray->setMenu({
        {QStringLiteral("Show Window"), [this, call] { call(onToggleWindow); }},
        {QStringLiteral("Reconnect"), [this, call] { call(onReconnect); }},
        {QStringLiteral("Connection details..."), [this, call] { call(onShowConnectionDetails); }},
        {QStringLiteral("Open log folder"), [this, call] { call(onOpenLogFolder); }},
        {QString(), {}},
        {QStringLiteral("Settings..."), [this, call] { call(onOpenSettings); }},
        {QString(), {}},
        {QStringLiteral("Test: Simulate Call"),
         [this] {
             if (onSimulateCall) {
                 onSimulateCall(simulatedNumber);
             }
         }},
        {QString(), {}},
        {QStringLiteral("Quit"), [this, call] { call(onQuit); }},
    });
    TLOG(lcTray) << "Context menu set";

    connect(_tray.get(), &TrayIcon::event, this, &TrayManager::_handleEvent);
    TLOG(lcTray) << "Event handler registered";
}

void TrayManager::_handleEvent(const QString& name) {
    TLOG(lcTray) << "Tray event: " << name;
    if (name == u"click") {
        if (onToggleWindow) {
            onToggleWindow();
        }
    } else if (name == u"right-click") {
        _tray->popUpMenu();
    }
}

void TrayManager::updateStatus(ConnectionStatus status, bool setUp) {
    _status = status;
    _setUp = setUp;
    _showState();
}

void TrayManager::setAttention(bool on) {
    if (on == _attention) {
        return;
    }
    _attention = on;
    TLOG(lcTray) << (on ? "Asking for attention: a call waits to be seen" : "Attention no longer needed");
    _showState();
}

void TrayManager::setNotice(const QString& line) {
    if (line == _notice) {
        return;
    }
    _notice = line;
    _showState();
}

void TrayManager::_showState() {
    const QString state = _attention ? ringingToolTip : _setUp ? toolTipFor(_status) : notSetUpToolTip;
    const QString toolTip = _notice.isEmpty() ? state : state + QLatin1Char('\n') + _notice;
    if (toolTip != _toolTip) {
        _toolTip = toolTip;
        _tray->setToolTip(toolTip);
    }
    // The image only when the badge changes: every new image goes to the
    // tray host whole.
    const Badge badge = _attention ? Badge::ringing : badgeFor(_status, _setUp);
    if (!_baseIcon.isNull() && _badge != badge) {
        _badge = badge;
        _tray->setIcon(badged(_baseIcon, badge));
    }
}

bool TrayManager::isAvailable() const {
    return _tray->isAvailable();
}

void TrayManager::whenPlaced(const std::function<void()>& then) {
    if (_tray->isPlaced()) {
        then();
        return;
    }
    // The icon is placed once; the connection ends with its first call.
    auto* once = new QObject(this);
    connect(_tray.get(), &TrayIcon::placed, once, [once, then] {
        once->deleteLater();
        then();
    });
}

TrayManager::Badge TrayManager::badgeFor(ConnectionStatus status, bool setUp) {
    if (!setUp) {
        return Badge::disconnected;
    }
    switch (status) {
    case ConnectionStatus::connected:
        return Badge::connected;
    case ConnectionStatus::connecting:
    case ConnectionStatus::reconnecting:
        return Badge::connecting;
    case ConnectionStatus::disconnected:
        break;
    }
    return Badge::disconnected;
}

QIcon TrayManager::badged(const QIcon& base, Badge badge) {
    static const QColor green(0x2E, 0x9E, 0x44);
    static const QColor amber(0xF5, 0xA6, 0x23);
    static const QColor red(0xD9, 0x30, 0x25);
    static const QColor blue(0x25, 0x63, 0xEB);
    QIcon icon;
    for (const QSize& size : base.availableSizes()) {
        QImage image = base.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const qreal side = image.width();
        const qreal diameter = std::round(side * 0.5);
        const QRectF dot(side - diameter, image.height() - diameter, diameter, diameter);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // A clear gap around the badge sets it off from the icon on any
        // panel colour.
        const qreal gap = std::max<qreal>(1, side / 16);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawEllipse(dot.adjusted(-gap, -gap, gap, gap));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const qreal stroke = std::max<qreal>(1.5, diameter / 4);
        switch (badge) {
        case Badge::connected:
            painter.setBrush(green);
            painter.drawEllipse(dot);
            break;
        case Badge::connecting:
            painter.setPen(QPen(amber, stroke));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(dot.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
            break;
        case Badge::ringing: {
            painter.setBrush(blue);
            painter.drawEllipse(dot);
            const qreal ring = std::max<qreal>(1, std::round(diameter / 8));
            painter.setPen(QPen(Qt::white, ring));
            painter.setBrush(Qt::NoBrush);
            const qreal inset = diameter / 4;
            painter.drawEllipse(dot.adjusted(inset, inset, -inset, -inset));
            break;
        }
        case Badge::disconnected: {
            painter.setBrush(red);
            painter.drawEllipse(dot);
            const qreal bar = std::max<qreal>(1, std::round(diameter / 4));
            painter.setBrush(Qt::white);
            painter.drawRect(
                QRectF(dot.left() + diameter / 4, dot.center().y() - bar / 2, diameter / 2, bar));
            break;
        }
        }
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void TrayManager::dispose() {
    _tray->remove();
}
