#pragma once

#include "services/http_answer_parser.h"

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

    bool isFinished() const { return _finished; }
    // Empty when an answer came (whatever its status).
    const QString& error() const { return _error; }
    bool isTooLarge() const { return _answer.isTooLarge(); }

    int status() const { return _answer.status(); }
    const QByteArray& reason() const { return _answer.reason(); }
    // The value of a header of the answer (its first), by name in any case.
    QByteArray header(QByteArrayView name) const { return _answer.header(name); }
    const QByteArray& body() const { return _answer.body(); }

    // Ends the request where it stands; `finished` is not emitted.
    void abort();

Q_SIGNALS:
    void finished();

private:
    friend class HttpClient;

    HttpReply(HttpClient* client, QByteArray method, QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
              QByteArray body, qint64 maxBodySize);

    void _start();
    void _useSocket(QAbstractSocket* socket, bool reused);
    void _send();
    void _read();
    void _socketClosed();
    void _socketFailed();
    void _answered();
    void _finish(const QString& error);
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
    bool _sent = false;
    HttpAnswerParser _answer;
    bool _finished = false;
    QString _error;
};

// Sends requests over HTTP/1.1 (and TLS for https), keeping a connection open
// between requests as the server allows. Redirects are followed only within
// the same scheme, host and port: the API key travels in a header.
class HttpClient : public QObject {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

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
