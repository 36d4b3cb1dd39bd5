// Windows: the "AppsUseLightTheme" value of the personalisation settings and
// the accessibility High Contrast setting. Both are read again when the
// personalisation key changes (a light/dark switch need not bring any event
// of Qt's) and whenever Qt reports a theme or palette change (a high-contrast
// theme changes the system colours).
#include "platform/color_scheme.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QSettings>
#include <QWinEventNotifier>
#include <windows.h>

namespace {

const wchar_t* const personalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class RegistryColorScheme : public SystemColorScheme {
public:
    RegistryColorScheme()
        : _highContrast(readHighContrast())
        , _dark(readDark(_highContrast)) {
        qGuiApp->installEventFilter(this);
        // Windows has the key from the first sign-in on; made if missing, so
        // that a first choice is seen as well.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, personalizeKey, 0, nullptr, 0, KEY_NOTIFY, nullptr, &_key,
                            nullptr) == ERROR_SUCCESS) {
            _keyChanged.setHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            connect(&_keyChanged, &QWinEventNotifier::activated, this, [this] {
                _watchKey();
                _reread();
            });
            _watchKey();
            _keyChanged.setEnabled(true);
        }
    }

    ~RegistryColorScheme() override {
        _keyChanged.setEnabled(false);
        if (_key) {
            RegCloseKey(_key); // ends the watch
        }
        if (_keyChanged.handle()) {
            CloseHandle(_keyChanged.handle());
        }
    }

    bool isDark() const override { return _dark; }
    bool isHighContrast() const override { return _highContrast; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qGuiApp &&
            (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange)) {
            _reread();
        }
        return false;
    }

private:
    // One change notice per call: armed again after each.
    void _watchKey() {
        RegNotifyChangeKeyValue(_key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, _keyChanged.handle(), TRUE);
    }

    void _reread() {
        const bool highContrast = readHighContrast();
        const bool dark = readDark(highContrast);
        if (dark != _dark || highContrast != _highContrast) {
            _dark = dark;
            _highContrast = highContrast;
            Q_EMIT changed();
        }
    }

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
    HKEY _key = nullptr;
    QWinEventNotifier _keyChanged;
};

} // namespace

std::unique_ptr<SystemColorScheme> createSystemColorScheme() {
    return std::make_unique<RegistryColorScheme>();
}
