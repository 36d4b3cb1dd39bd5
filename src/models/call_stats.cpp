#include "models/call_stats.h"

using namespace json_fields;

CallStats CallStats::fromJson(const Json& json) {
    requireObject(json, "call stats");
    return CallStats{
        .totalCalls = requiredInt(json, "total_calls"),
        .lastCall = optionalDate(json, "last_call"),
        .lastStaff = optionalText(json, "last_staff"),
        .avgSentiment = requiredReal(json, "avg_sentiment"),
    };
}

Json CallStats::toJson() const {
    return Json{
        {"total_calls", totalCalls},
        {"last_call", json_fields::toJson(lastCall)},
        {"last_staff", json_fields::toJson(lastStaff)},
        {"avg_sentiment", avgSentiment},
    };
}
