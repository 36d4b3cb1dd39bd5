#include "models/caller_context.h"

using namespace json_fields;

CallerContext CallerContext::empty(const QString& phoneNumber) {
    return CallerContext{.phoneNumber = phoneNumber, .stats = CallStats{}};
}

CallerContext CallerContext::fromJson(const Json& json) {
    requireObject(json, "caller context");
    const auto customer = json.find("customer");
    const auto stats = json.find("stats");
    if (stats == json.end() || stats->is_null()) {
        throw FormatError("Missing required key \"stats\"");
    }
    return CallerContext{
        .phoneNumber = requiredString(json, "phone_number"),
        .customer = customer == json.end() || customer->is_null()
                        ? std::nullopt
                        : std::optional(Customer::fromJson(*customer)),
        .orders = optionalRecordList<Order>(json, "orders"),
        .calls = optionalRecordList<CallSummary>(json, "calls"),
        .stats = CallStats::fromJson(*stats),
    };
}

Json CallerContext::toJson() const {
    return Json{
        {"phone_number", json_fields::toJson(phoneNumber)},
        {"customer", customer ? customer->toJson() : Json(nullptr)},
        {"orders", toJsonArray(orders)},
        {"calls", toJsonArray(calls)},
        {"stats", stats.toJson()},
    };
}

QString CallerContext::displayName() const {
    if (customer && !customer->name.isEmpty()) {
        return customer->name;
    }
    return QStringLiteral("Unknown");
}
