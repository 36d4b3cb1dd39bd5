// An answer from the server as the HTTP client reads it: the first byte
// picks the size of the pieces it arrives in, the rest is what was sent,
// and the connection closes after it.
#include "fuzz_support.h"
#include "services/http_answer_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const qsizetype piece = qsizetype(data[0] % 64) + 1;
    const QByteArray sent = fuzz_support::bytes(data + 1, size - 1);
    HttpAnswerParser answer(4096);
    for (qsizetype at = 0; at < sent.size() && answer.progress() == HttpAnswerParser::Progress::reading;
         at += piece) {
        answer.feed(QByteArrayView(sent).sliced(at, qMin(piece, sent.size() - at)));
    }
    answer.connectionClosed();
    if (answer.progress() == HttpAnswerParser::Progress::complete) {
        // A complete answer is within its caps.
        if (answer.body().size() > 4096 || answer.status() < 200 || answer.status() > 999) {
            __builtin_trap();
        }
        (void)answer.header("Content-Type");
        (void)answer.leavesConnectionReusable();
    } else if (answer.error().isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
