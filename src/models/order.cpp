/*
 * Reads and writes an order as a JSON object, leaving each line to OrderItem; one bad line makes
 * the whole order fail.
 */
#include "models/order.h"

using namespace json_fields;

Order Order::fromJson(const Json& json) {
    requireObject(json, "order");
    const auto products = json.find("products");
    // An empty "products" array still counts as present, so "items" is then ignored.
    const bool hasProducts = products != json.end() && !products->is_null();
    return Order{
        .incrementId = requiredText(json, "increment_id"),
        .total = requiredReal(json, "total"),
        .status = requiredText(json, "status"),
        .date = optionalDate(json, "date"),
        .items = optionalRecordList<OrderItem>(json, hasProducts ? "products" : "items"),
        .url = optionalUrl(json, "url"),
    };
}

// json_fields:: is spelled out because this member function hides the free toJson functions.
Json Order::toJson() const {
    return Json{
        {"increment_id", json_fields::toJson(incrementId)},
        {"total", total},
        {"status", json_fields::toJson(status)},
        {"date", json_fields::toJson(date)},
        {"items", toJsonArray(items)},
        {"url", json_fields::toJson(url)},
    };
}
