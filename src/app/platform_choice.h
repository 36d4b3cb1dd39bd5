#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

// The Qt platform plugin the program runs on in a Linux session, decided
// before the application object opens the display. X11 wherever an X display
// is reachable: there (also through a Wayland desktop's Xwayland) the window
// places itself at the screen's edge, comes in without taking the focus and
// stays on every workspace, none of which a native Wayland client may do.
struct PlatformChoice {
    // What QT_QPA_PLATFORM is to be set to; empty: left as it is.
    QByteArray environment;
    // Why, for the log line that names the plugin once it is loaded.
    QString reason;

    // `asked`: the plugin named with -platform, which wins.
    static PlatformChoice decide(const std::optional<QString>& asked, const QProcessEnvironment& environment);
};

// What the window cannot do on a platform, for the log; empty where it can
// do everything.
QString platformLimits(const QString& platformName);
