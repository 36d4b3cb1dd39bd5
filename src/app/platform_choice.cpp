/*
 * Picks the Qt platform plugin from the -platform request and the environment, and puts into words
 * what a Wayland platform restricts. The choice returns at the first rule that matches: an
 * explicit request, then X11, then whatever QT_QPA_PLATFORM or Qt itself would take. It only reads
 * the environment it is given; applying the result is up to the caller.
 */
#include "app/platform_choice.h"

PlatformChoice PlatformChoice::decide(const std::optional<QString>& asked,
                                      const QProcessEnvironment& environment) {
    if (asked) {
        return {asked->toLocal8Bit(), QStringLiteral("as asked with -platform")};
    }
    const QString display = environment.value(QStringLiteral("DISPLAY"));
    const QString wanted = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // "wayland", "wayland-egl", or a list of plugins to try that starts
    // with one.
    const bool wantsWayland = wanted.section(QLatin1Char(';'), 0, 0).trimmed().startsWith(u"wayland");
    // With DISPLAY ":0", "wayland;xcb" becomes xcb because its first entry is Wayland, while
    // "offscreen" falls through and is kept. An unset variable reads as empty here.
    if (!display.isEmpty() && (wanted.isEmpty() || wantsWayland)) {
        QString reason = QStringLiteral("the X display %1 is reachable").arg(display);
        if (wantsWayland) {
            reason +=
                QStringLiteral(" (QT_QPA_PLATFORM=%1 set aside: on Wayland the window can neither place "
                               "itself nor keep from taking the focus; -platform wayland runs it there all "
                               "the same)")
                    .arg(wanted);
        }
        return {QByteArrayLiteral("xcb"), reason};
    }
    if (!wanted.isEmpty()) {
        return {{}, QStringLiteral("as QT_QPA_PLATFORM asks")};
    }
    return {{}, QStringLiteral("no X display: Qt's own choice")};
}

QString platformLimits(const QString& platformName) {
    if (!platformName.startsWith(u"wayland")) {
        return {};
    }
    return QStringLiteral(
        "On the native Wayland platform the desktop places the window (not at the screen's right "
        "edge, and without the slides), a call takes the keyboard focus, and the window is kept "
        "neither above the others nor on every workspace; the hotkey needs the desktop portal");
}
