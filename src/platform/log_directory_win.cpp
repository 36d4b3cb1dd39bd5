#include "platform/log_directory.h"

#include <QStandardPaths>

QString logDirectory() {
    // %LOCALAPPDATA%\<application>: the machine's own, not carried along
    // with a roaming profile as %APPDATA% is.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
}
