// A context answer's body, read as the context client reads it.
#include "fuzz_support.h"
#include "models/caller_context.h"
#include "models/json_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::setUp();
    try {
        const Json json = json_fields::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!json.is_object()) {
            return 0;
        }
        const CallerContext context = CallerContext::fromJson(json);
        (void)context.displayName();
        if (context.customer) {
            (void)context.customer->spendSummary();
        }
        for (const Order& order : context.orders) {
            (void)Order::fromJson(order.toJson());
        }
        for (const CallSummary& call : context.calls) {
            (void)CallSummary::fromJson(call.toJson());
        }
    } catch (const std::exception&) {
        // Refused input is the expected outcome for most of it.
    }
    return 0;
}
