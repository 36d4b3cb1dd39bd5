// Windows: the "AppsUseLightTheme" value of the personalisation settings,
// read again whenever Qt reports a theme or palette change.
#include "platform/color_scheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSettings>

namespace {

class RegistryColorScheme : public SystemColorScheme {
public:
    RegistryColorScheme()
        : _dark(read()) {
        qGuiApp->installEventFilter(this);
    }

    bool isDark() const override { return _dark; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qGuiApp &&
            (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)) {
            const bool dark = read();
            if (dark != _dark) {
                _dark = dark;
                Q_EMIT changed();
            }
        }
        return false;
    }

private:
    static bool read() {
        const QSettings personalize(
            QStringLiteral(
                "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    }

    bool _dark;
};

} // namespace

std::unique_ptr<SystemColorScheme> createSystemColorScheme() {
    return std::make_unique<RegistryColorScheme>();
}
