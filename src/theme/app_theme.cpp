#include "theme/app_theme.h"

#include <QFontDatabase>
#include <cmath>

AppTheme AppTheme::forConfig(const QString& theme, bool systemIsDark, QRgb accent) {
    const bool dark = theme == u"dark" ? true : theme == u"light" ? false : systemIsDark;
    return AppTheme{.isDark = dark, .accentColor = accent};
}

QRgb AppTheme::onAccent() const {
    // Relative luminance (WCAG): the text with the better contrast wins.
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * channel(qRed(accentColor)) + 0.7152 * channel(qGreen(accentColor)) +
                             0.0722 * channel(qBlue(accentColor));
    // Contrast with black is (L + 0.05) / 0.05, with white 1.05 / (L + 0.05).
    return (luminance + 0.05) * (luminance + 0.05) > 0.0525 ? 0xFF0B0B0F : white;
}

QString AppTheme::monoFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString& candidate : monoFamilies()) {
            if (installed.contains(candidate, Qt::CaseInsensitive)) {
                return candidate;
            }
        }
        return QStringLiteral("monospace");
    }();
    return family;
}
