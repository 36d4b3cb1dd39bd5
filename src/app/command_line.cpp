/*
 * Describes the program's options to a QCommandLineParser and turns what it finds into a
 * CommandLine. The cases that end the program are tested first, in the order parse error, help,
 * version, stray argument; each returns at once with exitCode and output filled and the flags at
 * their defaults. Only when none applies are the flags and the platform copied over. Nothing is
 * printed and the process is not ended here: that is left to the caller.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // "-platform wayland" is one option, as Qt writes its own.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Shows who is calling, with what the Tolvane server knows about them."));
    // Our own help option: the standard one also offers --help-all with
    // Qt's options, which this early parse does not accept.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption show(
        QStringLiteral("show"),
        QStringLiteral("Show the window at start, even when set to start in the tray."));
    const QCommandLineOption autostart(
        QStringLiteral("autostart"),
        QStringLiteral("Started at login: end at once unless launch_at_login is on in the configuration."));
    const QCommandLineOption quit(QStringLiteral("quit"),
                                  QStringLiteral("Ask the running program to quit, and end."));
    const QCommandLineOption toggle(
        QStringLiteral("toggle"),
        QStringLiteral(
            "Show the running program's window, or hide it when shown, as its hotkey does, and end "
            "(starts the program shown when it is not running). For a desktop shortcut of your own."));
    const QCommandLineOption platform(
        QStringLiteral("platform"),
        QStringLiteral(
            "Qt's platform plugin to run on, such as xcb or wayland (X11 is chosen when an X display "
            "is reachable, even when QT_QPA_PLATFORM asks for wayland)."),
        QStringLiteral("name"));
    parser.addOption(show);
    parser.addOption(autostart);
    parser.addOption(quit);
    parser.addOption(toggle);
    parser.addOption(platform);

    // Without an application object the usage line has no program name.
    const auto helpText = [&] {
        // value(0) gives an empty string for an empty list, where indexing would be out of range.
        // "/usr/bin/name" is shown as "name".
        return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                         QFileInfo(arguments.value(0)).fileName());
    };
    CommandLine result;
    // parse() only reports a failure; process() would print and exit by itself, and needs an
    // application object.
    if (!parser.parse(arguments)) {
        result.exitCode = 1;
        result.output = parser.errorText() + QStringLiteral("\n\n") + helpText();
        return result;
    }
    // Comes before the check for stray arguments, so "--help extra" still prints the help with
    // status 0.
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.output = helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        // Both values are static and must be set before this call, or the line lacks them.
        result.output = QCoreApplication::applicationName() + QLatin1Char(' ') +
                        QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitCode = 1;
        // The two-argument arg() fills both places in one pass, so a "%2" typed by the user is not
        // replaced in turn.
        result.output = QStringLiteral("Unexpected argument: %1\n\n%2")
                            .arg(parser.positionalArguments().constFirst(), helpText());
        return result;
    }
    // Flags are not weighed against each other: "--quit --show" sets both, and the caller's order
    // of tests decides.
    result.show = parser.isSet(show);
    result.autostart = parser.isSet(autostart);
    result.quit = parser.isSet(quit);
    result.toggle = parser.isSet(toggle);
    if (parser.isSet(platform)) {
        result.platform = parser.value(platform);
    }
    return result;
}
