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
    // The statistics the program can tell from a list of past calls alone:
    // their number and mean sentiment (0 without calls).
    template <typename Calls> static CallStats ofCalls(const Calls& calls) {
        double sum = 0;
        for (const auto& call : calls) {
            sum += call.sentiment;
        }
        const auto count = static_cast<qint64>(calls.size());
        return CallStats{.totalCalls = count,
                         .avgSentiment = count == 0 ? 0.0 : sum / static_cast<double>(count)};
    }
    Json toJson() const;

    bool operator==(const CallStats&) const = default;
};
