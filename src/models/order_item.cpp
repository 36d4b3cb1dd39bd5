/*
 * Converts one order line from and to JSON with the same three keys both ways.
 */
#include "models/order_item.h"

using namespace json_fields;

OrderItem OrderItem::fromJson(const Json& json) {
    requireObject(json, "order item");
    // A quantity of 2.0 throws, while a price may be 2 or 2.0.
    return OrderItem{
        .name = requiredText(json, "name"),
        .qty = requiredInt(json, "qty"),
        .price = requiredReal(json, "price"),
    };
}

Json OrderItem::toJson() const {
    return Json{{"name", json_fields::toJson(name)}, {"qty", qty}, {"price", price}};
}
