/*
 * Builds a per-user path by name only, without creating the folder.
 */
#include "platform/runtime_directory.h"

#include <QStandardPaths>

QString runtimeDirectory() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Qt returns an empty string when it cannot determine the location.
    if (base.isEmpty()) {
        base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    }
    return base + QStringLiteral("/tolvane-pindrel");
}
