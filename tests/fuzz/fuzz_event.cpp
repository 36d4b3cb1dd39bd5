// A text frame from the server's event socket, through the link's dispatch
// (no socket) into the records it builds and the texts shown of them.
#include "fuzz_support.h"
#include "services/threecx_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::setUp();
    static ThreeCXService link(QStringLiteral("ws://127.0.0.1:9"), QStringLiteral("201"),
                               QStringLiteral("k"));
    static bool wired = [] {
        link.onIncomingCall = [](const IncomingCall& call) {
            (void)call.formattedPhone();
            (void)(call == call);
        };
        link.onCallProcessed = [](const Json& event) { (void)event.dump(); };
        link.onContactUpdated = [](const QString&, const QString&, const QString&) {};
        return true;
    }();
    (void)wired;
    link.handleTextMessage(QString::fromUtf8(fuzz_support::bytes(data, size)));
    return 0;
}
