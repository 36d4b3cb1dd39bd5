#include "services/context_api_service.h"

#include "common/logging.h"
#include "common/signal_wait.h"
#include "services/http_client.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>

ContextApiException::ContextApiException(QString message_, std::optional<int> statusCode_)
    : message(std::move(message_))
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
    , _client(new HttpClient(this)) {}

ContextApiService::~ContextApiService() = default;

void ContextApiService::dispose() {
    _client->closeIdleConnections();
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

HttpClient::Headers headersFor(const QString& apiKey) {
    return {{"X-API-Key", apiKey.toUtf8()}, {"Content-Type", "application/json"}};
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

QString loggable(const QUrl& url) {
    QUrl shown = url;
    if (!shown.userName().isEmpty()) {
        shown.setUserName(QStringLiteral("***"));
    }
    if (!shown.password().isEmpty()) {
        shown.setPassword(QStringLiteral("***"));
    }
    return shown.toString();
}

bool succeeded(const Json& answer) {
    const auto it = answer.find("success");
    return it != answer.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QCoro::Task<ContextApiService::Answer> ContextApiService::_send(HttpReply* sent) {
    // Owned here: an answer that comes too late is dropped with the reply.
    std::unique_ptr<HttpReply, void (*)(HttpReply*)> reply(sent, [](HttpReply* r) {
        r->abort();
        r->deleteLater();
    });
    // The client refuses an answer as soon as it says or shows that it is
    // larger than the cap: an endless answer does not run memory out.
    const bool finished = sent->isFinished() || co_await waitForSignal(sent, &HttpReply::finished, _timeout);
    if (!finished) {
        throw HttpTimeoutError();
    }
    if (reply->isTooLarge()) {
        throw HttpError("Answer larger than " + std::to_string(maxAnswerSize) + " bytes refused");
    }
    if (!reply->error().isEmpty()) {
        throw HttpError(reply->error().toStdString());
    }
    const QByteArray& body = reply->body();
    co_return Answer{
        .status = reply->status(),
        .reason = QString::fromUtf8(reply->reason()),
        .body = decodeBody(body, reply->header("Content-Type")),
        .size = body.size(),
    };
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

    TLOG(lcApi) << "Fetching: " << loggable(url);
    TLOG(lcApi) << "Using API Key: " << (apiKey.isEmpty() ? "empty" : "set");

    std::optional<ContextApiException> failure;
    try {
        const Answer answer = co_await _send(_client->get(url, headersFor(apiKey), maxAnswerSize));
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
    } catch (const HttpTimeoutError&) {
        TLOG(lcApi) << "ERROR: Request timed out";
        failure.emplace(QStringLiteral("Request timed out"));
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
    const Answer answer = co_await _send(
        _client->post(url, headersFor(apiKey), QByteArray::fromStdString(body.dump()), maxAnswerSize));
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
