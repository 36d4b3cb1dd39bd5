#pragma once

#include "models/date_time.h"
#include "models/json_fields.h"

#include <QString>
#include <optional>

// One earlier call of the number, with its summary and sentiment.
struct CallSummary {
    std::optional<qint64> id;
    DateTime date;
    QString summary;
    std::optional<QString> type;
    double sentiment = 0.0;
    std::optional<QString> staff;

    static CallSummary fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const CallSummary&) const = default;
};
