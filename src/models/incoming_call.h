#pragma once

#include "models/date_time.h"
#include "models/json_fields.h"

#include <QString>
#include <map>
#include <optional>

// One ringing call, as the event link announced it.
struct IncomingCall {
    // A preview of the customer carried by the event, values as decoded.
    using CustomerData = std::map<QString, Json>;

    QString phoneNumber;
    std::optional<QString> callerName;
    DateTime timestamp;
    std::optional<CustomerData> customerData;
    std::optional<QString> tagName;
    std::optional<QString> tagColor;
    std::optional<QString> tagBehavior;

    // A ten-digit number starting with 0 grouped 4-3-3 ("0412 345 678");
    // any other number exactly as given.
    QString formattedPhone() const;

    bool operator==(const IncomingCall&) const = default;
};
