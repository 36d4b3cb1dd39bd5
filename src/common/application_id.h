#pragma once

#include <QString>

// The application's identifier: the name of its desktop entry, its icon and
// its name on the session bus.
inline const QString applicationId = QStringLiteral("com.tolvane.Pindrel");
