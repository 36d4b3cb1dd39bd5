#include "common/logging.h"

#include <QByteArray>
#include <QUrl>
#include <cstdio>

Q_LOGGING_CATEGORY(lcAppState, "AppState", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "Window", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWs, "WS", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApi, "API", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConfig, "Config", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTray, "TrayManager", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotification, "Notification", QtInfoMsg)

namespace logging {
namespace {

QString& secretSlot() {
    static QString secret;
    return secret;
}

bool isOwnCategory(const char* name) {
    for (const QLoggingCategory* c :
         {&lcAppState(), &lcWindow(), &lcWs(), &lcApi(), &lcConfig(), &lcTray(), &lcNotification()}) {
        if (qstrcmp(c->categoryName(), name) == 0) {
            return true;
        }
    }
    return false;
}

bool isOwn(const QMessageLogContext& context) {
    return context.category && isOwnCategory(context.category);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool own = isOwn(context);
    const QByteArray bytes = format(type, context, message).toUtf8();
    FILE* stream =
        own && type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg ? stdout : stderr;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

QString format(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QString line = isOwn(context) ? QStringLiteral("[%1] %2").arg(QLatin1String(context.category), message)
                                  : qFormatLogMessage(type, context, message);
    // One event, one line: embedded line breaks would split a log line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return redact(line);
}

void install() {
    qInstallMessageHandler(handler);
}

void setSecret(const QString& secret) {
    secretSlot() = secret;
}

QString redact(const QString& text) {
    const QString& secret = secretSlot();
    if (secret.isEmpty()) {
        return text;
    }
    // The key also travels percent-encoded in URL queries.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    QString out = text;
    out.replace(secret, QStringLiteral("***"));
    if (encoded != secret) {
        out.replace(encoded, QStringLiteral("***"));
    }
    return out;
}

} // namespace logging
