#include "models/call_summary.h"

using namespace json_fields;

CallSummary CallSummary::fromJson(const Json& json) {
    requireObject(json, "call summary");
    return CallSummary{
        .id = optionalInt(json, "id"),
        .date = requiredDate(json, "date"),
        .summary = requiredText(json, "summary"),
        .type = optionalText(json, "type"),
        .sentiment = optionalReal(json, "sentiment").value_or(0.0),
        .staff = optionalText(json, "staff"),
    };
}

Json CallSummary::toJson() const {
    return Json{
        {"id", json_fields::toJson(id)},
        {"date", json_fields::toJson(date.toIsoString())},
        {"summary", json_fields::toJson(summary)},
        {"type", json_fields::toJson(type)},
        {"sentiment", sentiment},
        {"staff", json_fields::toJson(staff)},
    };
}
