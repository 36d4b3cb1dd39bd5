#include "models/customer.h"

#include <cmath>

using namespace json_fields;

Customer Customer::fromJson(const Json& json) {
    requireObject(json, "customer");
    return Customer{
        .name = requiredText(json, "name"),
        .email = optionalText(json, "email"),
        .url = optionalUrl(json, "url"),
        .totalSpend = optionalReal(json, "total_spend"),
        .orderCount = optionalInt(json, "order_count"),
    };
}

Json Customer::toJson() const {
    return Json{
        {"name", json_fields::toJson(name)},
        {"email", json_fields::toJson(email)},
        {"url", json_fields::toJson(url)},
        {"total_spend", json_fields::toJson(totalSpend)},
        {"order_count", json_fields::toJson(orderCount)},
    };
}

std::optional<QString> Customer::spendSummary() const {
    if (!orderCount && !totalSpend) {
        return std::nullopt;
    }
    QStringList parts;
    if (orderCount) {
        parts << QString::number(*orderCount) + QStringLiteral(" orders");
    }
    if (totalSpend) {
        // std::round rounds halves away from zero; + 0.0 turns -0 into 0.
        const double whole = std::round(*totalSpend) + 0.0;
        parts << QStringLiteral("$") + QString::number(whole, 'f', 0) + QStringLiteral(" total");
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}
