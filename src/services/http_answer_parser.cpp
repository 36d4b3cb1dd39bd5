/*
 * Works as a state machine over _buffer: feed() adds the new bytes and calls _step() until it
 * needs more or the answer has ended. _part says what is expected next; lines are cut out by
 * _takeLine(), body bytes are moved by _stepBody(). _endOfHeaders() decides how the end of the
 * body will be recognized, and a body without a known length is finished only by
 * connectionClosed(). Once _complete() or _fail() has set _progress, parsing does not resume, and
 * later bytes only set _leftOver.
 */
#include "services/http_answer_parser.h"

#include <charconv>
#include <optional>

namespace {

// True when a comma-separated header value lists the token (any case).
bool listsToken(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The whole text must be digits of the given base: "1a" in base 16 gives 26, while "12x" in base
// 10 gives nothing although from_chars reads the 12. from_chars also accepts a minus sign, hence
// the test for negative values; a number too large for qint64 comes back as an error.
std::optional<qint64> parseNumber(QByteArrayView text, int base) {
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (text.isEmpty() || error != std::errc() || at != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

HttpAnswerParser::HttpAnswerParser(qint64 maxBodySize, bool withoutBody)
    : _maxBodySize(maxBodySize)
    , _withoutBody(withoutBody) {}

QByteArray HttpAnswerParser::header(QByteArrayView name) const {
    for (const auto& [key, value] : _headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// A body of length none, fixed or chunked has an end the parser can see, so the next answer would
// start at a known byte. Bytes beyond that end set _leftOver and rule the connection out.
bool HttpAnswerParser::leavesConnectionReusable() const {
    return _progress == Progress::complete && !_http10 && !listsToken(header("Connection"), "close") &&
           _bodyLength != BodyLength::untilClose && !_leftOver;
}

HttpAnswerParser::Progress HttpAnswerParser::feed(QByteArrayView data) {
    if (data.isEmpty()) {
        return _progress;
    }
    _started = true;
    if (_progress != Progress::reading) {
        _leftOver = true;
        return _progress;
    }
    // When everything earlier was used up, the buffer is replaced instead of growing behind bytes
    // already read.
    if (_bufferStart == _buffer.size()) {
        _buffer = data.toByteArray();
        _bufferStart = 0;
    } else {
        _buffer.append(data);
    }
    while (_step()) {
    }
    // Used bytes are cut off once per call, not after each line, which would move the rest of the
    // buffer every time.
    if (_progress == Progress::reading) {
        _buffer.remove(0, _bufferStart);
        _bufferStart = 0;
    } else if (_progress == Progress::complete && _bufferStart < _buffer.size()) {
        _leftOver = true;
    }
    return _progress;
}

HttpAnswerParser::Progress HttpAnswerParser::connectionClosed() {
    if (_progress != Progress::reading) {
        return _progress;
    }
    // An until-close body may even be empty here. A fixed body with bytes outstanding, or a
    // chunked one without its final empty line, falls to the failure below.
    if (_part == Part::body && _bodyLength == BodyLength::untilClose) {
        _complete();
    } else {
        _fail(QStringLiteral("Connection closed before the answer was complete"));
    }
    return _progress;
}

bool HttpAnswerParser::_takeLine(QByteArray& line) {
    const qsizetype end = _buffer.indexOf('\n', _bufferStart);
    if (end < 0) {
        // A line that never ends must not fill memory, so the cap also holds for the unfinished
        // line, including a chunk size line.
        if (_buffer.size() - _bufferStart > maxHeaderSize) {
            _fail(QStringLiteral("Answer headers too large"));
        }
        return false;
    }
    qsizetype length = end - _bufferStart;
    // A bare line feed ends a line just as CR LF does.
    if (length > 0 && _buffer.at(end - 1) == '\r') {
        --length;
    }
    line = _buffer.mid(_bufferStart, length);
    _bufferStart = end + 1;
    // _headerBytes is not reset between answers, so interim answers, the final headers and the
    // trailers share one allowance. "HTTP/1.1 200 OK" counts as 15 + 2 = 17 bytes. Chunk framing
    // is left out, as its amount grows with the body.
    if (_part == Part::statusLine || _part == Part::headers || _part == Part::trailers) {
        _headerBytes += length + 2;
        if (_headerBytes > maxHeaderSize) {
            _fail(QStringLiteral("Answer headers too large"));
            return false;
        }
    }
    return true;
}

// Returns true even after a line that failed or completed the answer; the next call then stops at
// the check of _progress.
bool HttpAnswerParser::_step() {
    if (_progress != Progress::reading) {
        return false;
    }
    if (_part == Part::body || _part == Part::chunkData) {
        return _stepBody();
    }
    QByteArray line;
    if (!_takeLine(line)) {
        return false;
    }
    switch (_part) {
    case Part::statusLine:
        _readStatusLine(line);
        break;
    case Part::headers:
        if (line.isEmpty()) {
            _endOfHeaders();
        } else {
            _readHeaderLine(line);
        }
        break;
    case Part::chunkSize: {
        // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" is a chunk of
        // 26 bytes.
        const qsizetype extension = line.indexOf(';');
        const std::optional<qint64> size =
            parseNumber(QByteArrayView(line).first(extension < 0 ? line.size() : extension).trimmed(), 16);
        if (!size) {
            _fail(QStringLiteral("Malformed chunked answer"));
        } else if (*size > _maxBodySize - _body.size()) {
            _fail(QStringLiteral("Answer too large"), true);
        } else {
            _remaining = *size;
            _part = *size == 0 ? Part::trailers : Part::chunkData;
        }
        break;
    }
    case Part::chunkEnd:
        // The line break after the chunk's data reads as an empty line; anything else means the
        // size and the data disagree.
        if (line.isEmpty()) {
            _part = Part::chunkSize;
        } else {
            _fail(QStringLiteral("Malformed chunked answer"));
        }
        break;
    case Part::trailers:
        // Trailer fields are skipped, not added to the headers; the empty line after them ends the
        // answer.
        if (line.isEmpty()) {
            _complete();
        }
        break;
    case Part::body:
    case Part::chunkData:
    case Part::done:
        break;
    }
    return true;
}

bool HttpAnswerParser::_stepBody() {
    const qint64 available = _buffer.size() - _bufferStart;
    if (available == 0) {
        return false;
    }
    // With 10 bytes remaining and 25 available, 10 are taken. The other 15 stay in the buffer as
    // the next chunk framing or, after a fixed body, as left-over bytes.
    const qint64 taken = _bodyLength == BodyLength::untilClose ? available : qMin(available, _remaining);
    _takeBody(taken);
    // An until-close body has no count to run down; the next step finds the buffer empty and
    // waits.
    if (_progress != Progress::reading || _bodyLength == BodyLength::untilClose) {
        return true;
    }
    _remaining -= taken;
    if (_remaining == 0) {
        if (_part == Part::chunkData) {
            _part = Part::chunkEnd;
        } else {
            _complete();
        }
    }
    return true;
}

void HttpAnswerParser::_readStatusLine(const QByteArray& line) {
    // "HTTP/1.1 200 OK"; the reason may be empty.
    const QList<QByteArray> parts = line.split(' ');
    // Exactly three characters are required, and a code that is no number becomes 0, which the
    // check below refuses along with codes such as 099.
    const qint64 status =
        parts.size() >= 2 && parts[1].size() == 3 ? parseNumber(parts[1], 10).value_or(0) : 0;
    if (!line.startsWith("HTTP/1.") || status < 100) {
        _fail(QStringLiteral("Malformed answer"));
        return;
    }
    _status = int(status);
    _http10 = line.startsWith("HTTP/1.0");
    // Searches for the second space, so a reason of several words stays whole: "HTTP/1.1 404 Not
    // Found" gives "Not Found".
    const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
    _reason = reasonAt < 0 ? QByteArray() : line.mid(reasonAt + 1);
    // Drops what an interim answer brought, so header() never mixes its fields with those of the
    // final one.
    _headers.clear();
    _part = Part::headers;
}

void HttpAnswerParser::_readHeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    // Only the first colon separates, so a value such as a URL keeps its own. A line without a
    // name before the colon is skipped.
    if (colon > 0) {
        _headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
}

void HttpAnswerParser::_endOfHeaders() {
    if (_status < 200) {
        _part = Part::statusLine; // an interim answer: the real one follows
        return;
    }
    const QByteArray length = header("Content-Length");
    // Must come before the length is looked at: the answer to HEAD may state the Content-Length a
    // GET would have had, and waiting for those bytes would never end.
    if (_withoutBody || _status == 204 || _status == 304) {
        _bodyLength = BodyLength::none;
        _complete();
        return;
    }
    // Chunked coding is tested first and therefore wins over a Content-Length sent with it.
    if (listsToken(header("Transfer-Encoding"), "chunked")) {
        _bodyLength = BodyLength::chunked;
        _part = Part::chunkSize;
        return;
    }
    if (length.isEmpty()) {
        _bodyLength = BodyLength::untilClose;
        _part = Part::body;
        return;
    }
    _bodyLength = BodyLength::fixed;
    const std::optional<qint64> size = parseNumber(length, 10);
    if (!size) {
        _fail(QStringLiteral("Malformed answer"));
    } else if (*size > _maxBodySize) {
        _fail(QStringLiteral("Answer too large"), true);
    } else if (*size == 0) {
        _complete();
    } else {
        // The size has passed the cap by now, so the server's number cannot make reserve() ask for
        // more than _maxBodySize.
        _remaining = *size;
        _body.reserve(*size);
        _part = Part::body;
    }
}

void HttpAnswerParser::_takeBody(qint64 size) {
    // For a body that runs until the close this is the only size check, as no length was
    // announced; sized bodies and chunks were already measured.
    if (size > _maxBodySize - _body.size()) {
        _fail(QStringLiteral("Answer too large"), true);
        return;
    }
    _body.append(_buffer.constData() + _bufferStart, size);
    _bufferStart += size;
}

void HttpAnswerParser::_complete() {
    _part = Part::done;
    _progress = Progress::complete;
}

void HttpAnswerParser::_fail(const QString& error, bool tooLarge) {
    _part = Part::done;
    _progress = Progress::failed;
    _error = error;
    _tooLarge = tooLarge;
}
