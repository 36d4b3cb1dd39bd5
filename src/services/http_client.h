#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

class QAbstractSocket;
class HttpClient;

// One request to the server and, once `finished` is emitted, its answer or
// why there is none. The answer is read in the thread that asked for it, from
// a socket with a buffer of its own: Qt's HTTP layer hands every answer over
// from a thread of its own and reads its headers a byte per system call, which
// cost more than the rest of a call's handling together.
class HttpReply : public QObject {
    Q_OBJECT

public:
    ~HttpReply() override;

    bool isFinished() const { return _state == State::finished; }
    // Empty when an answer came (whatever its status).
    const QString& error() const { return _error; }
    bool isTooLarge() const { return _tooLarge; }

    int status() const { return _status; }
    const QByteArray& reason() const { return _reason; }
    // The value of a header of the answer (its first), by name in any case.
    QByteArray header(QByteArrayView name) const;
    const QByteArray& body() const { return _body; }

    // Ends the request where it stands; `finished` is not emitted.
    void abort();

Q_SIGNALS:
    void finished();

private:
    friend class HttpClient;
    enum class State {
        connecting,
        statusLine,
        headers,
        body,
        chunkSize,
        chunkData,
        chunkEnd,
        trailers,
        finished
    };
    enum class BodyLength { none, fixed, chunked, untilClose };

    HttpReply(HttpClient* client, QByteArray method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
              QByteArray body, qint64 maxBodySize);

    void _start();
    void _useSocket(QAbstractSocket* socket, bool reused);
    void _send();
    void _read();
    bool _parse(); // false once the reply is finished
    bool _takeLine(QByteArray& line);
    bool _readStatusLine(const QByteArray& line);
    void _readHeaderLine(const QByteArray& line);
    bool _endOfHeaders();
    void _appendBody(const char* data, qint64 size);
    void _complete();
    void _socketClosed();
    void _fail(const QString& error);
    void _releaseSocket(bool reusable);

    QPointer<HttpClient> _client;
    QByteArray _method;
    QUrl _url;
    QList<QPair<QByteArray, QByteArray>> _requestHeaders;
    QByteArray _requestBody;
    qint64 _maxBodySize;
    int _redirectsLeft = 5;

    QPointer<QAbstractSocket> _socket;
    bool _reusedSocket = false;
    bool _answerStarted = false;
    State _state = State::connecting;
    BodyLength _bodyLength = BodyLength::none;
    qint64 _remaining = 0; // of a fixed body or the current chunk
    QByteArray _buffer;
    qsizetype _bufferStart = 0;

    int _status = 0;
    bool _http10 = false;
    QByteArray _reason;
    QList<QPair<QByteArray, QByteArray>> _headers;
    QByteArray _body;
    QString _error;
    bool _tooLarge = false;
};

// Sends requests over HTTP/1.1 (and TLS for https), keeping a connection open
// between requests as the server allows. Redirects are followed only within
// the same scheme, host and port: the API key travels in a header.
class HttpClient : public QObject {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // The most header bytes taken from an answer.
    static constexpr qsizetype maxHeaderSize = qsizetype(64) * 1024;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The reply is the caller's; an answer whose body would be larger than
    // maxBodySize ends the request with isTooLarge().
    HttpReply* get(const QUrl& url, const Headers& headers, qint64 maxBodySize);
    HttpReply* post(const QUrl& url, const Headers& headers, const QByteArray& body, qint64 maxBodySize);

    // Closes the connections kept open.
    void closeIdleConnections();

private:
    friend class HttpReply;
    static QString originOf(const QUrl& url);
    QAbstractSocket* takeIdle(const QString& origin);
    void keepIdle(const QString& origin, QAbstractSocket* socket);

    QMultiHash<QString, QAbstractSocket*> _idle;
};
