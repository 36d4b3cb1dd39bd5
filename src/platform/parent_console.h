#pragma once

#include <QtGlobal>

// The Windows program is windowed and has no console of its own. Started from
// one (cmd, PowerShell), its help, version and log lines go to that console;
// with its output redirected, to where it was redirected; from the Start menu,
// nowhere. Elsewhere the standard streams are already the terminal's.
#ifdef Q_OS_WIN
void useParentConsole();
#else
inline void useParentConsole() {}
#endif
