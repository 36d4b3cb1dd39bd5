// A config code pasted into the settings page.
#include "fuzz_support.h"
#include "ui/config_code.h"

// Takes the input bytes as UTF-8 text, applies them as a config code over fixed current settings
// and derives a WebSocket address from the result; no exception is caught.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::setUp();
    const ConnectionFields current{QStringLiteral("https://a.example"), QStringLiteral("k"),
                                   QStringLiteral("wss://a.example/ws/calls"), QStringLiteral("201")};
    const ConfigCodeResult result =
        applyConfigCode(QString::fromUtf8(fuzz_support::bytes(data, size)), current);
    (void)webSocketUrlFor(result.fields.apiBaseUrl);
    return 0;
}
