#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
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
    parser.addOption(show);
    parser.addOption(autostart);
    parser.addOption(quit);

    // Without an application object the usage line has no program name.
    const auto helpText = [&] {
        return parser.helpText().replace(QStringLiteral("<executable_name>"),
                                         QFileInfo(arguments.value(0)).fileName());
    };
    CommandLine result;
    if (!parser.parse(arguments)) {
        result.exitCode = 1;
        result.output = parser.errorText() + QStringLiteral("\n\n") + helpText();
        return result;
    }
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.output = helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.output = QCoreApplication::applicationName() + QLatin1Char(' ') +
                        QCoreApplication::applicationVersion() + QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitCode = 1;
        result.output = QStringLiteral("Unexpected argument: %1\n\n%2")
                            .arg(parser.positionalArguments().constFirst(), helpText());
        return result;
    }
    result.show = parser.isSet(show);
    result.autostart = parser.isSet(autostart);
    result.quit = parser.isSet(quit);
    return result;
}
