// call_history.json as the program reads it; what it writes of the entries
// must read back.
#include "fuzz_support.h"
#include "models/call_history_entry.h"
#include "models/json_fields.h"
#include "services/call_history_store.h"

#include <cstdlib>

// Reads the input as a list of history entries, calls their accessors, then encodes the list and
// parses it again. Input refused in the first reading ends the run quietly. A refusal in the
// second one aborts, because whatever encode() writes has to be accepted by fromJson().
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::setUp();
    QList<CallHistoryEntry> entries;
    try {
        const Json json = json_fields::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!json.is_array()) {
            return 0;
        }
        for (const Json& element : json) {
            // One refused element throws out of the loop and drops the whole list, so encode()
            // sees fully converted entries.
            entries.append(CallHistoryEntry::fromJson(element));
        }
    } catch (const std::exception&) {
        return 0;
    }
    for (const CallHistoryEntry& entry : entries) {
        (void)entry.displayName();
        (void)entry.timeAgo();
        (void)entry.customer();
        try {
            (void)entry.orders();
            (void)entry.calls();
        } catch (const std::exception&) {
            // Stored objects are converted only when shown.
        }
    }
    const QByteArray written = CallHistoryStore::encode(entries);
    try {
        const Json again = json_fields::parse(std::string_view(written.constData(), size_t(written.size())));
        // Fewer entries than went in are accepted here, more are not.
        if (again.size() > size_t(entries.size())) {
            std::abort();
        }
        for (const Json& element : again) {
            (void)CallHistoryEntry::fromJson(element);
        }
    } catch (const std::exception&) {
        std::abort(); // written but not readable
    }
    return 0;
}
