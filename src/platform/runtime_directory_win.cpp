#include "platform/runtime_directory.h"

#include <QStandardPaths>

QString runtimeDirectory() {
    // Windows has no runtime folder (Qt names the home folder): the user's
    // local application data, %LOCALAPPDATA%\tolvane-pindrel.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
