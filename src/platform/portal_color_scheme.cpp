// Linux: the desktop portal's appearance settings, "color-scheme" (1 = prefer
// dark, 2 = prefer light, 0 = no preference) and "contrast" (1 = higher
// contrast, 0 = none asked for), each read once and then followed through the
// portal's SettingChanged signal. Without a portal, or with no preference,
// the application palette's lightness decides light or dark, and the
// contrast is the normal one.
#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
const QString contrast = QStringLiteral("contrast");

// The portal wraps the value in one or two variants, depending on its age.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

class PortalColorScheme : public SystemColorScheme {
    Q_OBJECT

public:
    PortalColorScheme() {
        QDBusConnection::sessionBus().connect(portal, portalPath, settings, QStringLiteral("SettingChanged"),
                                              this, SLOT(onSettingChanged(QDBusMessage)));
        // A portal older than the contrast setting answers its read with an
        // error: the contrast stays the normal one.
        read(contrast);
        read(colorScheme);
        qGuiApp->installEventFilter(this);
    }

    bool isDark() const override {
        if (_preference == 1) {
            return true;
        }
        if (_preference == 2) {
            return false;
        }
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }

    bool isHighContrast() const override { return _contrast == 1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange && _preference == 0) {
            Q_EMIT changed();
        }
        return false;
    }

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() == 3 && args[0].toString() == appearance) {
            apply(args[1].toString(), unwrap(args[2]).toUInt());
        }
    }

private:
    void read(const QString& key) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(portal, portalPath, settings, QStringLiteral("Read"));
        call << appearance << key;
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, key](QDBusPendingCallWatcher* pending) {
                    const QDBusMessage reply = pending->reply();
                    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                        apply(key, unwrap(reply.arguments().constFirst()).toUInt());
                    }
                    pending->deleteLater();
                });
    }

    void apply(const QString& key, uint value) {
        const bool dark = isDark();
        const bool high = isHighContrast();
        if (key == colorScheme) {
            _preference = value;
        } else if (key == contrast) {
            _contrast = value;
        } else {
            return;
        }
        if (isDark() != dark || isHighContrast() != high) {
            Q_EMIT changed();
        }
    }

    uint _preference = 0;
    uint _contrast = 0;
};

} // namespace

std::unique_ptr<SystemColorScheme> createSystemColorScheme() {
    return std::make_unique<PortalColorScheme>();
}

#include "portal_color_scheme.moc"
