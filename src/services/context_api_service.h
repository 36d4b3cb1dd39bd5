#pragma once

#include "models/caller_context.h"
#include "models/json_fields.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The one error a context fetch ends in; its text form is what the popup
// shows.
class ContextApiException : public std::exception {
public:
    explicit ContextApiException(QString message, std::optional<int> statusCode = std::nullopt);

    QString message;
    std::optional<int> statusCode;

    // "ContextApiException: <message> (status: <code or null>)"
    QString toString() const;
    const char* what() const noexcept override { return _what.constData(); }

private:
    QByteArray _what;
};

// A request that did not complete: no answer in time, or a failed
// connection. Quick-add passes these on as they are.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class HttpTimeoutError : public HttpError {
public:
    // `proxy`: the proxy the request went through, named in the message.
    explicit HttpTimeoutError(const QString& proxy = {})
        : HttpError(proxy.isEmpty() ? std::string("Request timed out")
                                    : "Request timed out (through the proxy " + proxy.toStdString() + ")") {}
};

// Client of the server's context API, with a five-minute cache of fetched
// contexts keyed by the number exactly as asked for.
class ContextApiService : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds defaultTimeout{5000};
    static constexpr std::chrono::seconds cacheLifetime{300};
    // The most contexts kept: a day of distinct callers must not pile up.
    // Expired ones go first, then the oldest.
    static constexpr qsizetype maxCachedContexts = 100;
    // The largest answer read, as the event link's largest message.
    static constexpr qint64 maxAnswerSize = qint64(8) * 1024 * 1024;
    // How much of an answer Qt may hold before we take it.
    static constexpr qint64 readChunkSize = qint64(64) * 1024;
    // How much of an answer's body the log shows.
    static constexpr qsizetype loggedBodyLength = 2000;

    ContextApiService(QString baseUrl, QString apiKey, QObject* parent = nullptr);
    // Tests shorten the time-out and drive the cache's clock.
    ContextApiService(QString baseUrl, QString apiKey, std::chrono::milliseconds timeout, Clock clock,
                      QObject* parent = nullptr);
    ~ContextApiService() override;

    const QString baseUrl;
    const QString apiKey;

    // Throws ContextApiException for every failure once the request is built.
    QCoro::Task<CallerContext> getContext(QString phone);
    // The server's answer object. Throws ContextApiException for an answer
    // that says no, and passes on HttpError and decoding errors unchanged.
    QCoro::Task<Json> quickAddContact(QString phone, QString name, QString company);
    void clearCacheForPhone(const QString& phone);
    bool hasCachedContext(const QString& phone) const { return _cache.contains(phone); }
    qsizetype cachedContexts() const { return _cache.size(); }
    void dispose();

private:
    struct Answer {
        int status = 0;
        QString reason;
        QString body;
        qsizetype size = 0; // in bytes, as received
    };
    struct CacheEntry {
        CallerContext context;
        std::chrono::steady_clock::time_point timestamp;
    };

    // The proxy for `url`, looked up off the UI thread, set for the next
    // request; yields its description (empty when direct).
    QCoro::Task<QString> _useProxyFor(const QUrl& url);
    // `proxy`: the description of the proxy the request goes through.
    QCoro::Task<Answer> _send(QNetworkReply* reply, QString proxy);
    // A POST that goes out at most once, whatever its connection does.
    QNetworkReply* _postOnce(const QNetworkRequest& request, const std::string& body);
    static QString loggedBody(const Answer& answer);
    static bool _isExpired(const CacheEntry& entry, std::chrono::steady_clock::time_point now);
    void _remember(const QString& phone, const CallerContext& context);

    std::chrono::milliseconds _timeout;
    Clock _clock;
    QNetworkAccessManager* _client;
    QHash<QString, CacheEntry> _cache;
};
