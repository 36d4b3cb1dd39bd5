#pragma once

#include "models/json_fields.h"

#include <QString>

// Reads a JSON file the program wrote itself, refusing one larger than
// `maxSize` bytes before reading it. A UTF-8 byte order mark is skipped when
// `skipByteOrderMark` (files people edit by hand). Throws std::runtime_error
// ("Cannot open …", "File too large (N bytes)", "Cannot read …") or the
// parser's FormatError.
Json readJsonFile(const QString& path, qint64 maxSize, bool skipByteOrderMark = false);
