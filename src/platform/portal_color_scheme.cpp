// Linux: the desktop portal's "color-scheme" appearance setting (1 = prefer
// dark, 2 = prefer light, 0 = no preference), read once and then followed
// through its SettingChanged signal. Without a portal, or with no
// preference, the application palette's lightness decides.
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
        QDBusMessage read =
            QDBusMessage::createMethodCall(portal, portalPath, settings, QStringLiteral("Read"));
        read << appearance << colorScheme;
        auto* watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(read, 3000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            const QDBusMessage reply = call->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                apply(unwrap(reply.arguments().constFirst()).toUInt());
            }
            call->deleteLater();
        });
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
        if (args.size() == 3 && args[0].toString() == appearance && args[1].toString() == colorScheme) {
            apply(unwrap(args[2]).toUInt());
        }
    }

private:
    void apply(uint preference) {
        const bool before = isDark();
        _preference = preference;
        if (isDark() != before) {
            Q_EMIT changed();
        }
    }

    uint _preference = 0;
};

} // namespace

std::unique_ptr<SystemColorScheme> createSystemColorScheme() {
    return std::make_unique<PortalColorScheme>();
}

#include "portal_color_scheme.moc"
