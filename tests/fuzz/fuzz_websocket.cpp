// What a WebSocket server sends after the handshake, as the event socket
// reads it: the first byte picks the size of the pieces it arrives in, the
// rest is what was sent.
#include "fuzz_support.h"
#include "services/websocket_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    constexpr qint64 limit = 4096;
    const qsizetype piece = qsizetype(data[0] % 64) + 1;
    const QByteArray sent = fuzz_support::bytes(data + 1, size - 1);
    WebSocketReader reader(limit);
    for (qsizetype at = 0; at < sent.size() && !reader.hasFailed(); at += piece) {
        reader.feed(QByteArrayView(sent).sliced(at, qMin(piece, sent.size() - at)));
        for (WebSocketReader::Message message = reader.next(); message.kind != WebSocketReader::Kind::none;
             message = reader.next()) {
            // A message is within its cap; a control frame within 125 bytes.
            const bool control = message.kind == WebSocketReader::Kind::ping ||
                                 message.kind == WebSocketReader::Kind::pong ||
                                 message.kind == WebSocketReader::Kind::close;
            if (message.payload.size() > limit || message.text.size() > limit ||
                (control && message.payload.size() > 125)) {
                __builtin_trap();
            }
        }
    }
    if (reader.hasFailed() && (reader.error().isEmpty() || reader.closeCode() < 1002)) {
        __builtin_trap();
    }
    return 0;
}
