#pragma once

#include <QRgb>
#include <QStringView>
#include <optional>

// The one reading of hexadecimal colour digits: the low 32 bits of the
// digits (a longer run folds digit by digit instead of overflowing), or
// nothing when a character is not a hex digit. Callers add their own rules
// for "#" and the alpha digits.
std::optional<QRgb> foldHexDigits(QStringView digits);
