// Windows: the "AppsUseLightTheme" value of the personalisation settings and
// the accessibility High Contrast setting, read again whenever Qt reports a
// theme or palette change (Windows announces both as a setting change).
#include "platform/color_scheme.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QSettings>
#include <windows.h>

namespace {

class RegistryColorScheme : public SystemColorScheme {
public:
    RegistryColorScheme()
        : _highContrast(readHighContrast())
        , _dark(readDark(_highContrast)) {
        qGuiApp->installEventFilter(this);
    }

    bool isDark() const override { return _dark; }
    bool isHighContrast() const override { return _highContrast; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qGuiApp &&
            (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)) {
            const bool highContrast = readHighContrast();
            const bool dark = readDark(highContrast);
            if (dark != _dark || highContrast != _highContrast) {
                _dark = dark;
                _highContrast = highContrast;
                Q_EMIT changed();
            }
        }
        return false;
    }

private:
    static bool readHighContrast() {
        HIGHCONTRASTW setting{};
        setting.cbSize = sizeof(setting);
        return SystemParametersInfoW(SPI_GETHIGHCONTRAST, setting.cbSize, &setting, 0) != 0 &&
               (setting.dwFlags & HCF_HIGHCONTRASTON) != 0;
    }

    static bool readDark(bool highContrast) {
        if (highContrast) {
            // The high-contrast themes set the window colour themselves
            // ("High Contrast White" is light, the others black) whatever
            // the personalisation setting says.
            const COLORREF window = GetSysColor(COLOR_WINDOW);
            return qGray(GetRValue(window), GetGValue(window), GetBValue(window)) < 128;
        }
        const QSettings personalize(
            QStringLiteral(
                "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QSettings::NativeFormat);
        return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
    }

    bool _highContrast;
    bool _dark;
};

} // namespace

std::unique_ptr<SystemColorScheme> createSystemColorScheme() {
    return std::make_unique<RegistryColorScheme>();
}
