#include "models/call_history_entry.h"

using namespace json_fields;

namespace {

// Kept in their JSON forms, but bounded as the records would read them: a
// file written by hand, by another program or by an earlier version may hold
// text of any length, and every save would write it again.
QList<Json> listOf(const std::vector<Json>& elements) {
    QList<Json> list;
    list.reserve(static_cast<qsizetype>(elements.size()));
    for (const Json& element : elements) {
        list.append(boundedJson(element));
    }
    return list;
}

} // namespace

CallHistoryEntry CallHistoryEntry::fromJson(const Json& json) {
    requireObject(json, "call history entry");
    return CallHistoryEntry{
        .phoneNumber = requiredText(json, "phone_number"),
        .callerName = optionalText(json, "caller_name"),
        // A zone in the text names an instant; the history keeps local time.
        .timestamp = requiredDate(json, "timestamp").toLocal(),
        .customerName = optionalText(json, "customer_name"),
        .customerEmail = optionalText(json, "customer_email"),
        .customerUrl = optionalUrl(json, "customer_url"),
        .totalSpend = optionalReal(json, "total_spend"),
        .orderCount = optionalInt(json, "order_count"),
        .ordersJson = listOf(optionalObjectList(json, "orders")),
        .callsJson = listOf(optionalObjectList(json, "calls")),
    };
}

bool CallHistoryEntry::hasSameContent(const CallHistoryEntry& other) const {
    return *this == other && callerName == other.callerName && customerName == other.customerName &&
           customerEmail == other.customerEmail && customerUrl == other.customerUrl &&
           totalSpend == other.totalSpend && orderCount == other.orderCount &&
           ordersJson == other.ordersJson && callsJson == other.callsJson;
}

namespace {

// The entry's fields before its two lists, in the file's order.
Json headOf(const CallHistoryEntry& entry) {
    return Json{
        {"phone_number", json_fields::toJson(entry.phoneNumber)},
        {"caller_name", json_fields::toJson(entry.callerName)},
        {"timestamp", json_fields::toJson(entry.timestamp.toLocal().toIsoString())},
        {"customer_name", json_fields::toJson(entry.customerName)},
        {"customer_email", json_fields::toJson(entry.customerEmail)},
        {"customer_url", json_fields::toJson(entry.customerUrl)},
        {"total_spend", json_fields::toJson(entry.totalSpend)},
        {"order_count", json_fields::toJson(entry.orderCount)},
    };
}

void appendList(std::string& out, const char* name, const QList<Json>& list) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += list[i].dump();
    }
    out += ']';
}

} // namespace

Json CallHistoryEntry::toJson() const {
    Json json = headOf(*this);
    json["orders"] = Json::array_t(ordersJson.cbegin(), ordersJson.cend());
    json["calls"] = Json::array_t(callsJson.cbegin(), callsJson.cend());
    return json;
}

std::string CallHistoryEntry::dump() const {
    std::string out = headOf(*this).dump();
    out.pop_back(); // the head's closing brace
    appendList(out, "orders", ordersJson);
    appendList(out, "calls", callsJson);
    out += '}';
    return out;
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
            auto type = optionalText(json, "call_type");
            if (!type) {
                type = optionalText(json, "type");
            }
            out.push_back(CallSummary{
                .id = std::nullopt,
                .date = requiredDate(json, "date"),
                .summary = optionalText(json, "summary").value_or(QString()),
                .type = type,
                .sentiment = optionalReal(json, "sentiment").value_or(0.0),
                .staff = optionalText(json, "staff"),
            });
        } catch (const FormatError&) {
        }
    }
    return out;
}
