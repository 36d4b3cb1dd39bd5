/*
 * Turns a pasted code into connection fields step by step: trim, Base64, UTF-8, JSON, then a
 * WebSocket address derived from the url. A step that fails sets an error and returns at once. The
 * fields are written only after the last check, so a refused code leaves them as they came in.
 */
#include "ui/config_code.h"

#include "models/json_fields.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>

namespace {

// Strict Base64: whole quads, padding where needed, nothing else inside.
std::optional<QByteArray> decodeBase64(const QString& text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    QByteArray standard = text.toLatin1();
    const qsizetype padding = standard.endsWith("==") ? 2 : standard.endsWith('=') ? 1 : 0;
    // The loop stops short of the padding, so an '=' further in is refused: "QQ==" has two letters
    // to check, while "Q=Q=" fails at its second character.
    for (qsizetype i = 0; i < standard.size() - padding; ++i) {
        char& c = standard[i];
        // The URL-safe letters become the standard ones, so a single decoder takes both alphabets.
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '/')) {
            return std::nullopt;
        }
    }
    if (text.size() != standard.size()) { // not Latin-1 at all
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::Base64Encoding |
                                                                QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

int defaultPort(const QString& scheme) {
    // -1 equals no explicit port, so with any other scheme a given port is kept.
    return scheme == u"http" ? 80 : scheme == u"https" ? 443 : -1;
}

} // namespace

std::optional<QString> webSocketUrlFor(const QString& serverUrl) {
    const QUrl url(serverUrl, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    const QString scheme = serverUrl.startsWith(u"https") ? QStringLiteral("wss") : QStringLiteral("ws");
    // port() is -1 when the URL names none. https with 443 loses the port, while http with 443
    // keeps ":443", as its default is 80. The server URL's own path and query are not carried
    // over.
    const int port = url.port();
    const QString portPart = port >= 0 && port != defaultPort(url.scheme().toLower())
                                 ? QStringLiteral(":%1").arg(port)
                                 : QString();
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded) + portPart +
           QStringLiteral("/ws/calls");
}

ConfigCodeResult applyConfigCode(const QString& code, const ConnectionFields& current) {
    ConfigCodeResult result{.fields = current};
    const QString text = code.trimmed();
    if (text.isEmpty()) {
        result.error = QStringLiteral("Please paste a config code");
        return result;
    }
    const QString formatError = QStringLiteral("Invalid config code format");

    const std::optional<QByteArray> bytes = decodeBase64(text);
    if (!bytes) {
        result.error = formatError;
        return result;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(*bytes);
    // The decoder replaces bad bytes and carries on, so only this flag tells that the text was
    // damaged.
    if (utf8.hasError()) {
        result.error = formatError;
        return result;
    }

    QString url;
    QString key;
    QString ext;
    try {
        const QByteArray json = decoded.toUtf8();
        Json object;
        // Broken JSON gets the fixed format message. Other exceptions, such as those about the
        // content, reach the outer catch and are shown with their own text.
        try {
            object = json_fields::parse(std::string_view(json.constData(), static_cast<size_t>(json.size())));
        } catch (const nlohmann::json::parse_error&) {
            result.error = formatError;
            return result;
        }
        json_fields::requireObject(object, "the config code");
        url = json_fields::optionalString(object, "url").value_or(QString());
        key = json_fields::optionalString(object, "key").value_or(QString());
        ext = json_fields::optionalString(object, "ext").value_or(QString());
    } catch (const std::exception& e) {
        result.error = QStringLiteral("Error: ") + QString::fromUtf8(e.what());
        return result;
    }

    // A missing url and an empty one look the same here.
    if (url.isEmpty()) {
        result.error = QStringLiteral("Invalid config code: missing server URL");
        return result;
    }
    const std::optional<QString> wsUrl = webSocketUrlFor(url);
    if (!wsUrl) {
        result.error = formatError;
        return result;
    }
    result.fields.apiBaseUrl = url;
    // A code without a key clears the current key, whereas one without an extension leaves the
    // current extension in place.
    result.fields.apiKey = key;
    result.fields.wsUrl = *wsUrl;
    if (!ext.isEmpty()) {
        result.fields.extension = ext;
    }
    result.applied = true;
    return result;
}
