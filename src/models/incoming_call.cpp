/*
 * Groups a phone number for display, judging it by its digits alone.
 */
#include "models/incoming_call.h"

QString IncomingCall::formattedPhone() const {
    QString digits;
    for (const QChar c : phoneNumber) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        }
    }
    // "(04) 1234-5678" strips to 0412345678 and becomes "0412 345 678".
    if (digits.size() == 10 && digits.front() == QLatin1Char('0')) {
        return digits.left(4) + QLatin1Char(' ') + digits.mid(4, 3) + QLatin1Char(' ') + digits.mid(7);
    }
    return phoneNumber;
}
