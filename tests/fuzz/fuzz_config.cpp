// config.json as the program reads it, and the record written back.
#include "fuzz_support.h"
#include "models/app_config.h"
#include "models/json_fields.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::setUp();
    try {
        const Json json = json_fields::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        const AppConfig config = AppConfig::fromJson(json);
        // What is written must read back as the same record.
        const QByteArray written = config.toJsonString().toUtf8();
        const AppConfig again = AppConfig::fromJson(
            json_fields::parse(std::string_view(written.constData(), size_t(written.size()))));
        if (!(again == config)) {
            std::abort();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
