#pragma once

#include <QString>

// The folder of the program's log files (common/log_file.h), per user, where
// each system keeps what a program records of its own running: on Linux the
// XDG state directory ($XDG_STATE_HOME/tolvane-pindrel/logs, by default
// ~/.local/state/tolvane-pindrel/logs), on Windows the local application data
// (%LOCALAPPDATA%\tolvane-pindrel\logs). Named after the application, which
// main() names first. The folder is not made here.
QString logDirectory();
