#pragma once

#include "models/date_time.h"
#include "models/json_fields.h"

#include <QString>
#include <optional>

// Call statistics of a number.
struct CallStats {
    qint64 totalCalls = 0;
    std::optional<DateTime> lastCall;
    std::optional<QString> lastStaff;
    double avgSentiment = 0.0;

    static CallStats fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const CallStats&) const = default;
};
