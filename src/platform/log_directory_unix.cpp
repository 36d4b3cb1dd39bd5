#include "platform/log_directory.h"

#include <QCoreApplication>
#include <QDir>

QString logDirectory() {
    // Qt 6.4 names no state location. XDG base directories: a relative path
    // in the variable is ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(state) + QLatin1Char('/') + QCoreApplication::applicationName() +
           QStringLiteral("/logs");
}
