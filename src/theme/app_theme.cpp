#include "theme/app_theme.h"

#include <QFontDatabase>

AppTheme AppTheme::forConfig(const QString& theme, bool systemIsDark, QRgb accent) {
    const bool dark = theme == u"dark" ? true : theme == u"light" ? false : systemIsDark;
    return AppTheme{.isDark = dark, .accentColor = accent};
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
