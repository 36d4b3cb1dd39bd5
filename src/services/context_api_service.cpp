#include "services/context_api_service.h"

#include "common/logging.h"
#include "common/signal_wait.h"
#include "services/network_proxy.h"

#include <QCoro/QCoroFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cstring>

// The message is shown in the popup, and may quote the server: a parse
// error names the whole token it failed in, a reason phrase is the server's.
ContextApiException::ContextApiException(QString message_, std::optional<int> statusCode_)
    : message(json_fields::boundedText(std::move(message_)))
    , statusCode(statusCode_)
    , _what(toString().toUtf8()) {}

QString ContextApiException::toString() const {
    return QStringLiteral("ContextApiException: %1 (status: %2)")
        .arg(message, statusCode ? QString::number(*statusCode) : QStringLiteral("null"));
}

ContextApiService::ContextApiService(QString baseUrl, QString apiKey, QObject* parent)
    : ContextApiService(std::move(baseUrl), std::move(apiKey), defaultTimeout,
                        &std::chrono::steady_clock::now, parent) {}

ContextApiService::ContextApiService(QString baseUrl_, QString apiKey_, std::chrono::milliseconds timeout,
                                     Clock clock, QObject* parent)
    : QObject(parent)
    , baseUrl(std::move(baseUrl_))
    , apiKey(std::move(apiKey_))
    , _timeout(timeout)
    , _clock(std::move(clock))
    , _client(new QNetworkAccessManager(this)) {
    // The key travels in a header: never let a redirect carry it to another
    // host or over plain HTTP.
    _client->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

ContextApiService::~ContextApiService() = default;

void ContextApiService::dispose() {
    _client->clearConnectionCache();
}

void ContextApiService::clearCacheForPhone(const QString& phone) {
    _cache.remove(phone);
}

bool ContextApiService::_isExpired(const CacheEntry& entry, std::chrono::steady_clock::time_point now) {
    return now - entry.timestamp > cacheLifetime;
}

void ContextApiService::_remember(const QString& phone, const CallerContext& context) {
    // One reading of the clock for the whole sweep, not one per entry.
    const auto now = _clock();
    _cache.removeIf([now](const auto& entry) { return _isExpired(entry.value(), now); });
    _cache.remove(phone);
    while (_cache.size() >= maxCachedContexts) {
        const auto oldest =
            std::min_element(_cache.cbegin(), _cache.cend(),
                             [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        _cache.erase(oldest);
    }
    _cache.insert(phone, CacheEntry{context, now});
}

namespace {

QUrl parseUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        throw std::invalid_argument("Invalid URL: " + text.toStdString());
    }
    return url;
}

QNetworkRequest requestFor(const QUrl& url, const QString& apiKey) {
    // A user name and password in the address go as Basic credentials with
    // the request itself, not after a challenge: a quick-add goes out once.
    QNetworkRequest request(url.adjusted(QUrl::RemoveUserInfo));
    if (!url.userName().isEmpty() || !url.password().isEmpty()) {
        const QByteArray credentials =
            (url.userName(QUrl::FullyDecoded) + QLatin1Char(':') + url.password(QUrl::FullyDecoded)).toUtf8();
        request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    }
    request.setRawHeader("X-API-Key", apiKey.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

// The body as text, by the charset the answer names; JSON without one is
// UTF-8, anything else without one Latin-1.
QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    static const QRegularExpression charsetPattern(QStringLiteral(R"(charset\s*=\s*"?([^";\s]+))"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const QString type = QString::fromLatin1(contentType);
    const QRegularExpressionMatch match = charsetPattern.match(type);
    QString charset = match.hasMatch() ? match.captured(1)
                                       : (type.trimmed().startsWith(u"application/json", Qt::CaseInsensitive)
                                              ? QStringLiteral("utf-8")
                                              : QStringLiteral("iso-8859-1"));
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid()) {
        throw std::runtime_error("Unsupported charset: " + charset.toStdString());
    }
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw std::runtime_error("Body is not valid " + charset.toStdString());
    }
    return text;
}

Json decodeObject(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    Json json = json_fields::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    if (!json.is_object()) {
        throw FormatError("Expected a JSON object, got " + std::string(json.type_name()));
    }
    return json;
}

// The URL as it goes out, with repeated slashes of the path folded; a user
// name or password in it is not for the log.
QUrl sentForm(const QUrl& url) {
    return url.adjusted(QUrl::NormalizePathSegments);
}

// A request body that can be read once. Qt's HTTP layer sends a request
// again, on a new connection, when the one it went out on closes before the
// answer; for a POST that creates something, the server may already have
// acted on the first. Asked to start over, this body says it cannot, and Qt
// ends the request with an error instead (an authentication challenge or a
// redirect, which would also send it again, ends it the same way).
class OneShotBody : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent)
        : QIODevice(parent)
        , _data(std::move(data)) {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return _data.size(); }
    bool reset() override { return !_read && QIODevice::reset(); }
    bool seek(qint64 pos) override { return (!_read || pos == QIODevice::pos()) && QIODevice::seek(pos); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = qMin(maxSize, qint64(_data.size()) - pos());
        if (count <= 0) {
            return count == 0 ? 0 : -1;
        }
        std::memcpy(data, _data.constData() + pos(), size_t(count));
        _read = true;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _data;
    bool _read = false;
};

// The connection failed (or spoke no HTTP) once the answer had begun: Qt
// then has the status of a head that came whole, but only part of the body,
// or none. A redirect that was not followed is an answer in its own right.
bool brokeOff(QNetworkReply::NetworkError error) {
    const bool connection =
        error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError &&
        error != QNetworkReply::TooManyRedirectsError && error != QNetworkReply::InsecureRedirectError;
    const bool protocol =
        error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure;
    return connection || protocol;
}

bool succeeded(const Json& answer) {
    const auto it = answer.find("success");
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QCoro::Task<QString> ContextApiService::_useProxyFor(const QUrl& url) {
    // Asked here rather than by Qt for each request, which would run a PAC
    // script on the UI thread; the manager then takes the proxy as it is.
    QPointer<ContextApiService> self(this);
    const QNetworkProxy proxy = co_await network_proxy::lookUp(url);
    if (!self) {
        throw HttpError("The client was closed");
    }
    _client->setProxy(proxy);
    co_return network_proxy::describe(proxy);
}

QCoro::Task<ContextApiService::Answer> ContextApiService::_send(QNetworkReply* sent, QString proxy) {
    // Owned here: an answer that comes too late is dropped with the reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(sent, [](QNetworkReply* r) {
        r->abort();
        r->deleteLater();
    });
    // The body is taken out of the reply as it arrives, with Qt's own
    // buffer kept small: left to itself, Qt's HTTP thread goes on reading a
    // fast endless answer without a word to us until memory runs out. An
    // answer is refused as soon as it says or shows that it is larger than
    // the cap.
    sent->setReadBufferSize(readChunkSize);
    const auto received = std::make_shared<QByteArray>();
    const auto tooLarge = std::make_shared<bool>(false);
    const auto take = [r = reply.get(), received, tooLarge] {
        if (*tooLarge) {
            return;
        }
        const QVariant declared = r->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > maxAnswerSize) {
            *tooLarge = true;
            r->abort();
            return;
        }
        received->append(r->read(maxAnswerSize + 1 - received->size()));
        if (received->size() > maxAnswerSize) {
            *tooLarge = true;
            r->abort();
        }
    };
    QObject::connect(sent, &QNetworkReply::metaDataChanged, sent, take);
    QObject::connect(sent, &QNetworkReply::readyRead, sent, take);
    // Through a proxy: whether it let the request on (for a tunnel, once
    // the tunnel was up).
    const auto passedOn = std::make_shared<bool>(false);
    QObject::connect(sent, &QNetworkReply::requestSent, sent, [passedOn] { *passedOn = true; });

    const bool finished =
        sent->isFinished() || co_await waitForSignal(sent, &QNetworkReply::finished, _timeout);
    if (*tooLarge) {
        throw HttpError("Answer larger than " + std::to_string(maxAnswerSize) + " bytes refused");
    }
    if (!finished) {
        if (!proxy.isEmpty() && !*passedOn) {
            // Accepted by the proxy, then nothing: it is the proxy that
            // did not answer.
            throw HttpError(QStringLiteral("Proxy error: No answer from the proxy within %1s (%2)")
                                .arg(QString::number(double(_timeout.count()) / 1000.0), proxy)
                                .toStdString());
        }
        throw HttpTimeoutError(proxy);
    }
    // A proxy's refusal is no answer from the server, whatever status the
    // proxy gave, and Qt's words for it do not always name the proxy.
    if (reply->error() >= QNetworkReply::ProxyConnectionRefusedError &&
        reply->error() <= QNetworkReply::UnknownProxyError) {
        throw HttpError("Proxy error: " + reply->errorString().toStdString());
    }
    // Through a proxy, the connection refused or the name not found is the
    // proxy's.
    if ((reply->error() == QNetworkReply::ConnectionRefusedError ||
         reply->error() == QNetworkReply::HostNotFoundError) &&
        !proxy.isEmpty()) {
        throw HttpError("Proxy error: " + reply->errorString().toStdString() + " (" + proxy.toStdString() +
                        ")");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || brokeOff(reply->error())) {
        throw HttpError(reply->errorString().toStdString());
    }
    take();
    if (*tooLarge) {
        throw HttpError("Answer larger than " + std::to_string(maxAnswerSize) + " bytes refused");
    }
    const QByteArray& body = *received;
    co_return Answer{
        .status = status.toInt(),
        .reason =
            QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()),
        .body = decodeBody(body, reply->rawHeader("Content-Type")),
        .size = body.size(),
    };
}

QNetworkReply* ContextApiService::_postOnce(const QNetworkRequest& request, const std::string& body) {
    auto* data = new OneShotBody(QByteArray::fromStdString(body), nullptr);
    QNetworkReply* reply = _client->post(request, data);
    data->setParent(reply);
    return reply;
}

QString ContextApiService::loggedBody(const Answer& answer) {
    if (answer.body.size() <= loggedBodyLength) {
        return answer.body;
    }
    return answer.body.left(loggedBodyLength) + QStringLiteral("… (%1 bytes in all)").arg(answer.size);
}

QCoro::Task<CallerContext> ContextApiService::getContext(QString phone) {
    if (const auto cached = _cache.constFind(phone);
        cached != _cache.cend() && !_isExpired(*cached, _clock())) {
        co_return cached->context;
    }

    // Only what can be dialled: the ASCII digits and "+".
    QString normalised;
    normalised.reserve(phone.size());
    for (const QChar c : phone) {
        if ((c >= u'0' && c <= u'9') || c == u'+') {
            normalised += c;
        }
    }
    const QUrl url = sentForm(parseUrl(baseUrl + QStringLiteral("/api/v1/context/") + normalised));

    TLOG(lcApi) << "Fetching: " << logging::withoutCredentials(url.toString());
    TLOG(lcApi) << "Using API Key: " << (apiKey.isEmpty() ? "empty" : "set");

    std::optional<ContextApiException> failure;
    try {
        const QString proxy = co_await _useProxyFor(url);
        const Answer answer = co_await _send(_client->get(requestFor(url, apiKey)), proxy);
        TLOG(lcApi) << "Status: " << answer.status;
        TLOG(lcApi) << "Response: " << loggedBody(answer);
        if (answer.status == 200) {
            const Json json = decodeObject(answer.body);
            if (!succeeded(json)) {
                throw ContextApiException(QStringLiteral("API returned success: false"));
            }
            CallerContext context = CallerContext::fromJson(json);
            _remember(phone, context);
            co_return context;
        }
        if (answer.status == 404) {
            co_return CallerContext::empty(phone);
        }
        throw ContextApiException(QStringLiteral("API error: ") + answer.reason, answer.status);
    } catch (const HttpTimeoutError& e) {
        TLOG(lcApi) << "ERROR: " << e.what();
        failure.emplace(QString::fromUtf8(e.what()));
    } catch (const ContextApiException& e) {
        TLOG(lcApi) << "ERROR: " << e.what();
        failure = e;
    } catch (const std::exception& e) {
        TLOG(lcApi) << "ERROR: " << e.what();
        failure.emplace(QStringLiteral("Network error: ") + QString::fromUtf8(e.what()));
    }
    throw *failure;
}

QCoro::Task<Json> ContextApiService::quickAddContact(QString phone, QString name, QString company) {
    const QUrl url = sentForm(parseUrl(baseUrl + QStringLiteral("/api/v1/contacts/quick-add")));
    const Json body{
        {"phone", phone.toStdString()},
        {"name", name.toStdString()},
        {"company", company.toStdString()},
    };
    const QString proxy = co_await _useProxyFor(url);
    const Answer answer = co_await _send(_postOnce(requestFor(url, apiKey), body.dump()), proxy);
    if (answer.status != 200) {
        throw ContextApiException(QStringLiteral("API error: ") + answer.reason, answer.status);
    }
    Json json = decodeObject(answer.body);
    if (!succeeded(json)) {
        throw ContextApiException(QStringLiteral("Quick-add failed"));
    }
    clearCacheForPhone(phone);
    co_return json;
}
