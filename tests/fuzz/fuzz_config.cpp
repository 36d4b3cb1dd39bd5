// config.json as the program reads it, and the record written back.
#include "fuzz_support.h"
#include "models/app_config.h"
#include "models/json_fields.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::setUp();
    try {
        const Json json = json_fields::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        const AppConfig config = AppConfig::fromJson(json);
        // What is written must read back as the same record (but the accent's
        // alpha, see below).
        const QByteArray written = config.toJsonString().toUtf8();
        AppConfig again = AppConfig::fromJson(
            json_fields::parse(std::string_view(written.constData(), size_t(written.size()))));
        // The accent is written as #RRGGBB by design: its alpha is not kept.
        again.accentColor = (again.accentColor & 0xFFFFFFu) | (config.accentColor & 0xFF000000u);
        if (!(again == config)) {
            std::fprintf(stderr, "written:\n%s\nread back:\n%s\n", written.constData(),
                         again.toJsonString().toUtf8().constData());
            std::abort();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
