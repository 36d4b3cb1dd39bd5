#include "models/call_history_entry.h"

using namespace json_fields;

CallHistoryEntry CallHistoryEntry::fromJson(const Json& json) {
    requireObject(json, "call history entry");
    return CallHistoryEntry{
        .phoneNumber = requiredString(json, "phone_number"),
        .callerName = optionalString(json, "caller_name"),
        // A zone in the text names an instant; the history keeps local time.
        .timestamp = requiredDate(json, "timestamp").toLocal(),
        .customerName = optionalString(json, "customer_name"),
        .customerEmail = optionalString(json, "customer_email"),
        .customerUrl = optionalString(json, "customer_url"),
        .totalSpend = optionalReal(json, "total_spend"),
        .orderCount = optionalInt(json, "order_count"),
        .ordersJson = optionalObjectList(json, "orders"),
        .callsJson = optionalObjectList(json, "calls"),
    };
}

Json CallHistoryEntry::toJson() const {
    return Json{
        {"phone_number", json_fields::toJson(phoneNumber)},
        {"caller_name", json_fields::toJson(callerName)},
        {"timestamp", json_fields::toJson(timestamp.toLocal().toIsoString())},
        {"customer_name", json_fields::toJson(customerName)},
        {"customer_email", json_fields::toJson(customerEmail)},
        {"customer_url", json_fields::toJson(customerUrl)},
        {"total_spend", json_fields::toJson(totalSpend)},
        {"order_count", json_fields::toJson(orderCount)},
        {"orders", Json(ordersJson)},
        {"calls", Json(callsJson)},
    };
}

QString CallHistoryEntry::displayName() const {
    if (customerName && !customerName->isEmpty()) {
        return *customerName;
    }
    if (callerName && !callerName->isEmpty()) {
        return *callerName;
    }
    return QStringLiteral("Unknown");
}

QString CallHistoryEntry::timeAgo() const {
    return timeAgo(DateTime::now());
}

QString CallHistoryEntry::timeAgo(const DateTime& now) const {
    constexpr qint64 minute = 60LL * 1000 * 1000;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    const qint64 age = now.microsecondsSinceEpoch() - timestamp.microsecondsSinceEpoch();
    if (age < minute) {
        return QStringLiteral("Just now");
    }
    if (age < hour) {
        return QStringLiteral("%1m ago").arg(age / minute);
    }
    if (age < day) {
        return QStringLiteral("%1h ago").arg(age / hour);
    }
    if (age < 7 * day) {
        return QStringLiteral("%1d ago").arg(age / day);
    }
    const QDate date = timestamp.toLocal().date();
    return QStringLiteral("%1/%2").arg(date.day()).arg(date.month());
}

std::optional<Customer> CallHistoryEntry::customer() const {
    if (!customerName) {
        return std::nullopt;
    }
    return Customer{
        .name = *customerName,
        .email = customerEmail,
        .url = customerUrl,
        .totalSpend = totalSpend,
        .orderCount = orderCount,
    };
}

std::vector<Order> CallHistoryEntry::orders() const {
    std::vector<Order> out;
    for (const Json& json : ordersJson) {
        try {
            out.push_back(Order::fromJson(json));
        } catch (const FormatError&) {
        }
    }
    return out;
}

std::vector<CallSummary> CallHistoryEntry::calls() const {
    std::vector<CallSummary> out;
    for (const Json& json : callsJson) {
        try {
            // "call_type" wins; "type" is what CallSummary itself writes.
            auto type = optionalString(json, "call_type");
            if (!type) {
                type = optionalString(json, "type");
            }
            out.push_back(CallSummary{
                .id = std::nullopt,
                .date = requiredDate(json, "date"),
                .summary = optionalString(json, "summary").value_or(QString()),
                .type = type,
                .sentiment = optionalReal(json, "sentiment").value_or(0.0),
                .staff = optionalString(json, "staff"),
            });
        } catch (const FormatError&) {
        }
    }
    return out;
}
