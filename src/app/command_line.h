#pragma once

#include <QStringList>
#include <optional>

// What the program was asked for on its command line.
struct CommandLine {
    // Start with the window shown, whatever start_minimized says.
    bool show = false;
    // Started by the desktop at login: go on only if launch_at_login is on.
    bool autostart = false;
    // Only ask the running program to end (setup does, before an upgrade).
    bool quit = false;
    // Ask the running program to show or hide its window, as its hotkey
    // does, and end; start it shown when it is not running.
    bool toggle = false;
    // Qt's own -platform, which the application object takes: the plugin
    // asked for, which no setting of the program overrides.
    std::optional<QString> platform;
    // Set when the program is to end at once (--help, --version, a bad
    // option) with this status, after printing `output` (to standard output
    // for a status of 0, to standard error otherwise).
    std::optional<int> exitCode;
    QString output;

    // `arguments` as in argv, the program's name first. Needs no
    // application object: it runs before the display is opened.
    static CommandLine parse(const QStringList& arguments);
};
