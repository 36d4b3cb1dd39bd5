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
        .phoneNumber = requiredText(json, "phone_number"),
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

CallerContext CallerContext::fromPreview(const QString& phoneNumber, const Json& object) {
    using namespace json_fields;
    Customer customer{
        .name = optionalText(object, "name").value_or(QStringLiteral("Unknown")),
        .email = optionalText(object, "email"),
        .url = optionalUrl(object, "url"),
        .totalSpend = optionalReal(object, "total_spend"),
        .orderCount = optionalInt(object, "order_count"),
    };

    std::vector<Order> orders;
    const auto lastOrder = object.find("last_order");
    if (const auto list = object.find("orders"); list != object.end() && !list->is_null()) {
        orders = optionalRecordList<Order>(object, "orders");
    } else if (lastOrder != object.end() && !lastOrder->is_null()) {
        orders.push_back(Order::fromJson(*lastOrder));
    }

    std::vector<CallSummary> calls;
    for (const Json& element : optionalObjectList(object, "call_history")) {
        calls.push_back(CallSummary{
            .date = requiredDate(element, "date"),
            .summary = optionalText(element, "summary").value_or(QString()),
            .type = optionalText(element, "call_type"),
            .sentiment = optionalReal(element, "sentiment").value_or(0.0),
            .staff = optionalText(element, "staff"),
        });
    }

    CallStats stats = CallStats::ofCalls(calls);
    return CallerContext{
        .phoneNumber = phoneNumber,
        .customer = std::move(customer),
        .orders = std::move(orders),
        .calls = std::move(calls),
        .stats = std::move(stats),
    };
}
