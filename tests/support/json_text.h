#pragma once

#include "models/json_fields.h"

#include <QString>

// Compact JSON text, for comparisons that print readably when they fail.
inline QString jsonText(const Json& json) {
    return QString::fromStdString(json.dump());
}
