#include "common/logging.h"

#include "common/text_cut.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcAppState, "AppState", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "Window", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWs, "WS", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApi, "API", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConfig, "Config", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTray, "TrayManager", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNotification, "Notification", QtInfoMsg)

namespace logging {
namespace {

// The key's forms, computed once when it is set. Set on the UI thread and
// read by the handler on whichever thread logs: the list is replaced whole
// under the lock, and a reader takes its own copy (a reference count) under
// it. A standard mutex, which thread sanitizers understand.
std::mutex& secretMutex() {
    static std::mutex mutex;
    return mutex;
}

QStringList& secretForms() {
    static QStringList forms;
    return forms;
}

QStringList currentSecretForms() {
    const std::lock_guard lock(secretMutex());
    return secretForms();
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

// The log file's side of the handler, one lock for the held lines and the
// file: Qt logs from its own threads. Never destroyed, as a line may still
// come while the program's statics go.
struct FileSink {
    enum class State { holding, writing, off };
    std::mutex mutex;
    State state = State::off;
    QList<QByteArray> held;
    std::unique_ptr<LogFile> file;
};

FileSink& fileSink() {
    static auto* const sink = new FileSink;
    return *sink;
}

// Set while this thread works on the file under the lock: a message that the
// file's own layer raises then (Qt warns of some misuses) comes back to the
// handler here, and goes to the console alone.
thread_local bool inFileSink = false;

QByteArray timestamped(const QByteArray& line) {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8() + line;
}

// Said on standard error, not through the handler: the file is what failed.
void fileFailed(FileSink& sink) {
    const QByteArray text = "Log file not written (" + sink.file->errorString().toUtf8() +
                            "): the log goes on to the console only\n";
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
    sink.file.reset();
    sink.state = FileSink::State::off;
}

void toFile(const QByteArray& line) {
    if (inFileSink) {
        return;
    }
    FileSink& sink = fileSink();
    const std::lock_guard lock(sink.mutex);
    inFileSink = true;
    switch (sink.state) {
    case FileSink::State::holding:
        if (sink.held.size() < heldLines) {
            sink.held.append(timestamped(line));
        }
        break;
    case FileSink::State::writing:
        if (!sink.file->append(timestamped(line))) {
            fileFailed(sink);
        }
        break;
    case FileSink::State::off:
        break;
    }
    inFileSink = false;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool own = isOwn(context);
    const QByteArray bytes = format(type, context, message).toUtf8() + '\n';
    FILE* stream =
        own && type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg ? stdout : stderr;
    // One call, line break included: the stream is locked for each call, so
    // lines from two threads never run into each other.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
    toFile(bytes);
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

QString format(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QString line = isOwn(context)
                       ? QLatin1Char('[') + QLatin1String(context.category) + QLatin1String("] ") + message
                       : qFormatLogMessage(type, context, message);
    // One event, one line: embedded line breaks would split a log line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Masked before it is cut, so that a cut cannot leave half a key.
    return cutLine(redact(line));
}

namespace {

QString lengthMark(qsizetype length) {
    return QStringLiteral("… (%1 characters)").arg(length);
}

} // namespace

QString cut(const QString& text, qsizetype limit) {
    if (text.size() <= limit) {
        return text;
    }
    return text.left(text_cut::cutPosition(text, limit)) + lengthMark(text.size());
}

QString cutLine(const QString& line) {
    if (line.size() <= maxLineLength) {
        return line;
    }
    const QString mark = lengthMark(line.size());
    return line.left(text_cut::cutPosition(line, maxLineLength - mark.size())) + mark;
}

void install() {
    {
        FileSink& sink = fileSink();
        const std::lock_guard lock(sink.mutex);
        sink.file.reset();
        sink.held.clear();
        // Where one run's lines begin, in a file that several runs share.
        sink.held.append(
            timestamped(QStringLiteral("--- %1 %2, process %3 ---\n")
                            .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
                            .arg(QCoreApplication::applicationPid())
                            .toUtf8()));
        sink.state = FileSink::State::holding;
    }
    qInstallMessageHandler(handler);
}

bool startFile(const QString& directory, const LogFile::Limits& limits) {
    auto file = std::make_unique<LogFile>(directory, limits);
    FileSink& sink = fileSink();
    const std::lock_guard lock(sink.mutex);
    inFileSink = true;
    sink.file = std::move(file);
    sink.state = FileSink::State::writing;
    bool written = sink.file->open();
    for (const QByteArray& line : std::as_const(sink.held)) {
        written = written && sink.file->append(line);
    }
    QList<QByteArray>().swap(sink.held);
    if (!written) {
        fileFailed(sink);
    }
    inFileSink = false;
    return written;
}

void stopFile() {
    FileSink& sink = fileSink();
    const std::lock_guard lock(sink.mutex);
    sink.file.reset();
    QList<QByteArray>().swap(sink.held);
    sink.state = FileSink::State::off;
}

namespace {

// "%2f" for "%2F": some producers write the hex digits in lower case.
QString lowerHex(const QString& encoded) {
    QString out = encoded;
    for (qsizetype i = 0; i + 2 < out.size(); ++i) {
        if (out[i] == QLatin1Char('%')) {
            out[i + 1] = out[i + 1].toLower();
            out[i + 2] = out[i + 2].toLower();
            i += 2;
        }
    }
    return out;
}

// Every form in which the program itself writes the key: as it is,
// percent-encoded (a blank as "%20"), form-encoded (a blank as "+"), each
// with upper- or lower-case hex digits. Longest first, so that a form is
// masked whole before a shorter one could cut it.
QStringList formsOf(const QString& secret) {
    const QByteArray utf8 = secret.toUtf8();
    const QString percent = QString::fromLatin1(utf8.toPercentEncoding());
    QString form = QString::fromLatin1(utf8.toPercentEncoding(" "));
    form.replace(QLatin1Char(' '), QLatin1Char('+'));
    QStringList forms{secret, percent, lowerHex(percent), form, lowerHex(form)};
    forms.removeDuplicates();
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

} // namespace

void setSecret(const QString& secret) {
    QStringList forms = secret.isEmpty() ? QStringList() : formsOf(secret);
    const std::lock_guard lock(secretMutex());
    secretForms().swap(forms);
}

QString redact(const QString& text) {
    QString out = text;
    const QStringList forms = currentSecretForms();
    for (const QString& form : forms) {
        out.replace(form, QStringLiteral("***"));
    }
    return out;
}

QString withoutCredentials(const QString& url) {
    QUrl shown(url);
    // Checked before the masks: setting a part clears a parse error.
    if (shown.isValid() || url.isEmpty()) {
        if (!shown.userName().isEmpty()) {
            shown.setUserName(QStringLiteral("***"));
        }
        if (!shown.password().isEmpty()) {
            shown.setPassword(QStringLiteral("***"));
        }
        return shown.toString();
    }
    // Not taken apart as an address: whatever comes before an "@" in what
    // would be its authority may still be a name and a password.
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = url.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        if (const qsizetype at = url.indexOf(stop, start); at >= 0) {
            end = std::min(end, at);
        }
    }
    const qsizetype at = end > start ? url.lastIndexOf(u'@', end - 1) : -1;
    if (at < start) {
        return url;
    }
    return url.left(start) + QStringLiteral("***") + url.mid(at);
}

} // namespace logging
