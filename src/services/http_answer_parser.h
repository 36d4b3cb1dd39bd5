#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

// Reads one HTTP/1.x answer from its bytes as they arrive, in any pieces:
// the status line (interim 1xx answers skipped), the headers, and a body sized
// by Content-Length, sent in chunks, or running until the connection closes.
// What the server sends is not trusted: the headers may take at most
// maxHeaderSize bytes and the body maxBodySize.
class HttpAnswerParser {
public:
    enum class Progress { reading, complete, failed };

    // The most header bytes taken from an answer.
    static constexpr qsizetype maxHeaderSize = qsizetype(64) * 1024;

    // withoutBody: the answer to a HEAD request, which has none.
    explicit HttpAnswerParser(qint64 maxBodySize, bool withoutBody = false);

    Progress feed(QByteArrayView data);
    // The server closed the connection: an answer whose body runs until the
    // close is complete; anything else cut short has failed.
    Progress connectionClosed();

    Progress progress() const { return _progress; }
    bool hasStarted() const { return _started; }
    // Once failed: why (and whether for a body larger than the cap).
    const QString& error() const { return _error; }
    bool isTooLarge() const { return _tooLarge; }

    int status() const { return _status; }
    const QByteArray& reason() const { return _reason; }
    // The value of a header (its first), by name in any case.
    QByteArray header(QByteArrayView name) const;
    const QByteArray& body() const { return _body; }

    // The connection may carry another request: HTTP/1.1 without "close",
    // a body that ended by itself, and nothing sent after the answer.
    bool leavesConnectionReusable() const;

private:
    enum class Part { statusLine, headers, body, chunkSize, chunkData, chunkEnd, trailers, done };
    enum class BodyLength { none, fixed, chunked, untilClose };

    bool _step(); // false when more bytes are needed or the answer ended
    bool _stepBody();
    bool _takeLine(QByteArray& line);
    void _readStatusLine(const QByteArray& line);
    void _readHeaderLine(const QByteArray& line);
    void _endOfHeaders();
    void _takeBody(qint64 size);
    void _complete();
    void _fail(const QString& error, bool tooLarge = false);

    qint64 _maxBodySize;
    bool _withoutBody;
    Progress _progress = Progress::reading;
    Part _part = Part::statusLine;
    BodyLength _bodyLength = BodyLength::none;
    qint64 _remaining = 0; // of a sized body or the current chunk
    qsizetype _headerBytes = 0;
    QByteArray _buffer;
    qsizetype _bufferStart = 0;
    bool _started = false;
    bool _leftOver = false;

    int _status = 0;
    bool _http10 = false;
    QByteArray _reason;
    QList<QPair<QByteArray, QByteArray>> _headers;
    QByteArray _body;
    QString _error;
    bool _tooLarge = false;
};
