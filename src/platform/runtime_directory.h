#pragma once

#include <QString>

// The program's own directory for the user's files that need not outlive
// the session (the tray's icon image): in the user's runtime directory
// where the desktop has one.
QString runtimeDirectory();
