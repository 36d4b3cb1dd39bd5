/*
 * Folds a run of hex digits into one number, giving up on the whole run at the first other
 * character.
 */
#include "models/hex_color.h"

std::optional<QRgb> foldHexDigits(QStringView digits) {
    quint32 value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.toLower().unicode();
        int nibble = -1;
        if (u >= u'0' && u <= u'9') {
            nibble = u - u'0';
        } else if (u >= u'a' && u <= u'f') {
            nibble = u - u'a' + 10;
        }
        if (nibble < 0) {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 31.
        value = (value << 4) | static_cast<quint32>(nibble);
    }
    return value;
}
