#include "theme/app_theme.h"

#include <QFontDatabase>
#include <algorithm>
#include <cmath>

namespace {

// The high-contrast accent's minimum against what accent text sits on.
constexpr double textMinimum = 4.5;

// The colours of one palette that differ between the four.
struct Surfaces {
    QRgb background, surface, control, border, textPrimary, textSecondary, textTertiary, avatarFill;
};

// The high-contrast values are the default hues a step or two further from
// the background (Tailwind's 700 shades on light, 400 on dark); black and
// white surfaces leave the text the most room. The avatar's letter is white.
constexpr Surfaces lightSurfaces{0xFFFAFAFC, 0xFFFFFFFF, 0xFFF3F4F6, 0xFFE5E7EB,
                                 0xFF111827, 0xFF4B5563, 0xFF9CA3AF, 0xFF6366F1};
constexpr Surfaces darkSurfaces{0xFF0F0F12, 0xFF1A1A1F, 0xFF24242A, 0xFF2D2D35,
                                0xFFF9FAFB, 0xFFB0B3B8, 0xFF6B7280, 0xFF3B82F6};
constexpr Surfaces lightHighContrast{0xFFFFFFFF, 0xFFFFFFFF, 0xFFF3F4F6, 0xFF6B7280,
                                     0xFF111827, 0xFF374151, 0xFF4B5563, 0xFF4F46E5};
constexpr Surfaces darkHighContrast{0xFF000000, 0xFF121216, 0xFF1F1F25, 0xFF8A909C,
                                    0xFFFFFFFF, 0xFFD1D5DB, 0xFFA1A7B3, 0xFF2563EB};

const Surfaces& surfacesOf(const AppTheme& theme) {
    if (theme.highContrast) {
        return theme.isDark ? darkHighContrast : lightHighContrast;
    }
    return theme.isDark ? darkSurfaces : lightSurfaces;
}

} // namespace

AppTheme AppTheme::forConfig(const QString& theme, bool systemIsDark, QRgb accent, bool systemHighContrast) {
    const bool dark = theme == u"dark" ? true : theme == u"light" ? false : systemIsDark;
    return AppTheme{.isDark = dark,
                    .highContrast = systemHighContrast || theme == highContrastName,
                    .accentColor = accent};
}

QRgb AppTheme::background() const {
    return surfacesOf(*this).background;
}
QRgb AppTheme::surface() const {
    return surfacesOf(*this).surface;
}
QRgb AppTheme::control() const {
    return surfacesOf(*this).control;
}
QRgb AppTheme::border() const {
    return surfacesOf(*this).border;
}
QRgb AppTheme::textPrimary() const {
    return surfacesOf(*this).textPrimary;
}
QRgb AppTheme::textSecondary() const {
    return surfacesOf(*this).textSecondary;
}
QRgb AppTheme::textTertiary() const {
    return surfacesOf(*this).textTertiary;
}
QRgb AppTheme::avatarFill() const {
    return surfacesOf(*this).avatarFill;
}

QRgb AppTheme::tone(Tone tone) const {
    if (!highContrast) {
        switch (tone) {
        case Tone::green:
            return green;
        case Tone::amber:
            return amber;
        case Tone::red:
            return red;
        case Tone::blue:
            return 0xFF3B82F6;
        case Tone::grey:
            break;
        }
        return grey;
    }
    // Sentiments are words in these colours, so they are text colours.
    switch (tone) {
    case Tone::green:
        return isDark ? 0xFF4ADE80 : 0xFF15803D;
    case Tone::amber:
        return isDark ? 0xFFFBBF24 : 0xFFB45309;
    case Tone::red:
        return isDark ? 0xFFF87171 : 0xFFB91C1C;
    case Tone::blue:
        return isDark ? 0xFF60A5FA : 0xFF1D4ED8;
    case Tone::grey:
        break;
    }
    return textTertiary();
}

// Badges are light chips in both palettes: dark text on a pale fill.
QRgb AppTheme::badgeText(Tone tone) const {
    switch (tone) {
    case Tone::green:
        return 0xFF166534;
    case Tone::blue:
        return 0xFF1E40AF;
    case Tone::amber:
        return 0xFF92400E;
    case Tone::red:
        return highContrast ? 0xFFB91C1C : 0xFFDC2626;
    case Tone::grey:
        break;
    }
    return 0xFF4B5563;
}

QRgb AppTheme::badgeFill(Tone tone) {
    switch (tone) {
    case Tone::green:
        return 0xFFDCFCE7;
    case Tone::blue:
        return 0xFFDBEAFE;
    case Tone::amber:
        return 0xFFFEF3C7;
    case Tone::red:
        return 0xFFFEE2E2;
    case Tone::grey:
        break;
    }
    return 0xFFF3F4F6;
}

QRgb AppTheme::accent() const {
    if (!highContrast) {
        return accentColor;
    }
    // Accent text lies on the page, on cards, on controls and on its own
    // tint: the accent moves in lightness, hue and saturation kept, until it
    // reads on all of them. Black or white at the end always do. It is
    // opaque: a translucent accent could promise no contrast at all.
    const QColor colour = QColor::fromRgb(accentColor).toHsl();
    const float hue = std::max(colour.hslHueF(), 0.0F); // -1 for greys
    const float saturation = colour.hslSaturationF();
    const float direction = isDark ? 1.0F : -1.0F;
    QRgb candidate = accentColor;
    for (int percent = 0; percent <= 100; ++percent) {
        const float lightness =
            std::clamp(colour.lightnessF() + direction * float(percent) / 100.0F, 0.0F, 1.0F);
        candidate = QColor::fromHslF(hue, saturation, lightness).rgb();
        const bool reads =
            std::ranges::all_of(std::initializer_list<QRgb>{background(), surface(), control(),
                                                            blend(candidate, background(), accentTintOpacity),
                                                            blend(candidate, surface(), accentTintOpacity)},
                                [&](QRgb under) { return contrast(candidate, under) >= textMinimum; });
        if (reads) {
            break;
        }
    }
    return candidate;
}

QRgb AppTheme::textOn(QRgb fill) const {
    // Black or white, whichever contrasts more, is at least 4.58:1 on any
    // fill. The default palette softens black a little; high contrast keeps
    // it pure, as some mid-tone fills reach only 4.4:1 with the softer one.
    if (contrast(0xFF000000, fill) > contrast(white, fill)) {
        return highContrast ? 0xFF000000 : 0xFF0B0B0F;
    }
    return white;
}

QRgb AppTheme::tagText(QRgb tag) const {
    if (!highContrast) {
        return white;
    }
    return textOn(blend(tag, background(), qAlpha(tag) / 255.0));
}

QRgb AppTheme::blend(QRgb over, QRgb under, double opacity) {
    const auto mix = [opacity](int a, int b) { return int(std::lround(opacity * a + (1.0 - opacity) * b)); };
    return qRgb(mix(qRed(over), qRed(under)), mix(qGreen(over), qGreen(under)),
                mix(qBlue(over), qBlue(under)));
}

double AppTheme::luminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double AppTheme::contrast(QRgb a, QRgb b) {
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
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
