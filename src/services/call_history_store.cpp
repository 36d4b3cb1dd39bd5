#include "services/call_history_store.h"

#include "common/atomic_file.h"
#include "common/json_file.h"
#include "common/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

CallHistoryStore::CallHistoryStore(QString directory, QObject* parent, Writer writer)
    : QObject(parent)
    , _directory(std::move(directory))
    , _writer(writer ? std::move(writer) : Writer(&writeFileAtomically)) {
    _timer.setSingleShot(true);
    _timer.setInterval(saveDelay);
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (_pending) {
            write();
        }
    });
    _worker.setMaxThreadCount(1);
    connect(&_write, &QFutureWatcherBase::finished, this, &CallHistoryStore::written);
}

CallHistoryStore::~CallHistoryStore() {
    flush();
}

QString CallHistoryStore::path() const {
    QString dir = _directory;
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    makePrivateDirectory(dir);
    return dir + QStringLiteral("/call_history.json");
}

QList<CallHistoryEntry> CallHistoryStore::load() {
    const QString file = path();
    // Nothing of ours writes yet: what is there was left by a program
    // killed while it saved.
    if (const QStringList removed = removeStaleTemporaries(file); !removed.isEmpty()) {
        TLOG(lcAppState) << "Removed what an interrupted save of the call history left: "
                         << removed.join(QStringLiteral(", "));
    }
    if (!QFile::exists(file)) {
        return {};
    }
    try {
        const Json json = readJsonFile(file, maxFileSize);
        if (!json.is_array()) {
            throw FormatError("Expected a JSON array, got " + std::string(json.type_name()));
        }
        QList<CallHistoryEntry> loaded;
        for (const Json& element : json) {
            loaded.append(CallHistoryEntry::fromJson(element));
        }
        return loaded;
    } catch (const std::exception& e) {
        TLOG(lcAppState) << "Error loading call history: " << e.what();
        keepAside(file);
        return {};
    }
}

void CallHistoryStore::keepAside(const QString& file) {
    // The next save would replace the file: keep it aside first, so that
    // what it held can still be recovered by hand.
    const QString kept = file + QStringLiteral(".bad");
    QFile::remove(kept);
    if (QFile::rename(file, kept)) {
        TLOG(lcAppState) << "Kept the unreadable call history as " << kept;
    } else {
        TLOG(lcAppState) << "Could not keep the unreadable call history aside as " << kept;
    }
}

void CallHistoryStore::save(const QList<CallHistoryEntry>& entries) {
    _latest = entries;
    _pending = true;
    if (!_timer.isActive()) {
        _timer.start();
    }
}

void CallHistoryStore::flush() {
    _timer.stop();
    if (_writing) {
        _write.waitForFinished();
        takeResult();
    }
    if (!_pending) {
        return;
    }
    // At exit the list must be in the file before the program ends: written
    // here, not handed over.
    QString error;
    try {
        error = writeOrRemake(_writer, _file, takeLatest());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        TLOG(lcAppState) << "Error saving call history: " << error;
    }
}

void CallHistoryStore::write() {
    if (_writing) {
        // Left waiting for the write under way, which starts it when it ends:
        // an older list never lands after a newer one.
        return;
    }
    QByteArray bytes;
    try {
        bytes = takeLatest();
    } catch (const std::exception& e) {
        TLOG(lcAppState) << "Error saving call history: " << e.what();
        return;
    }
    _writing = true;
    _write.setFuture(QtConcurrent::run(&_worker, [writer = _writer, file = _file, bytes = std::move(bytes)] {
        return writeOrRemake(writer, file, bytes);
    }));
}

QByteArray CallHistoryStore::takeLatest() {
    _pending = false;
    // The list is shared with its owner's until one of them changes it: let
    // go of it, so that the owner's next entry goes into its own list
    // instead of into a copy of every entry.
    const auto release = qScopeGuard([this] { _latest.clear(); });
    QByteArray bytes = encodeTexts(_latest, textsOf(_latest), maxFileSize);
    if (_file.isEmpty()) {
        _file = path();
    }
    return bytes;
}

QString CallHistoryStore::writeOrRemake(const Writer& writer, const QString& file, const QByteArray& bytes) {
    try {
        try {
            writer(file, bytes);
        } catch (const FileWriteError&) {
            // The directory may have gone since it was made: make it again
            // and try once more.
            makePrivateDirectory(QFileInfo(file).absolutePath());
            writer(file, bytes);
        }
        return {};
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

bool CallHistoryStore::takeResult() {
    // flush() may have taken this write's result already.
    if (!_writing || !_write.future().isFinished()) {
        return false;
    }
    _writing = false;
    if (const QString error = _write.result(); !error.isEmpty()) {
        TLOG(lcAppState) << "Error saving call history: " << error;
    }
    return true;
}

void CallHistoryStore::written() {
    // A list saved meanwhile whose delay is over goes now; one still within
    // its delay waits for the timer.
    if (takeResult() && _pending && !_timer.isActive()) {
        write();
    }
}

namespace {

QByteArray encodeEntry(const CallHistoryEntry& entry) {
    const std::string text = entry.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QList<QByteArray> CallHistoryStore::textsOf(const QList<CallHistoryEntry>& entries) {
    // Kept in place: an entry written before stays where it is, a new or
    // changed one replaces what its number had, and numbers no longer in
    // the list are dropped.
    QList<QByteArray> texts;
    texts.reserve(entries.size());
    QSet<QString> numbers;
    numbers.reserve(entries.size());
    for (const CallHistoryEntry& entry : entries) {
        numbers.insert(entry.phoneNumber);
        Written& written = _written[entry.phoneNumber];
        if (written.text.isEmpty() || !written.entry.hasSameContent(entry)) {
            written = Written{entry, encodeEntry(entry)};
        }
        texts << written.text;
    }
    _written.removeIf([&numbers](const auto& it) { return !numbers.contains(it.key()); });
    return texts;
}

QByteArray CallHistoryStore::encode(const QList<CallHistoryEntry>& entries, qint64 limit) {
    QList<QByteArray> texts;
    texts.reserve(entries.size());
    for (const CallHistoryEntry& entry : entries) {
        texts << encodeEntry(entry);
    }
    return encodeTexts(entries, std::move(texts), limit);
}

QByteArray CallHistoryStore::encodeTexts(const QList<CallHistoryEntry>& entries, QList<QByteArray> texts,
                                         qint64 limit) {
    // Each entry costs its text and a comma (one comma too many keeps the
    // count on the safe side), the array its two brackets.
    qint64 total = 2;
    for (const QByteArray& text : texts) {
        total += text.size() + 1;
    }
    for (qsizetype i = entries.size() - 1; i >= 0 && total > limit; --i) {
        CallHistoryEntry slim = entries[i];
        if (slim.ordersJson.size() > slimOrders) {
            slim.ordersJson.resize(slimOrders);
        }
        if (slim.callsJson.size() > slimCalls) {
            slim.callsJson.resize(slimCalls);
        }
        QByteArray smaller = encodeEntry(slim);
        total += smaller.size() - texts[i].size();
        texts[i] = std::move(smaller);
    }
    for (qsizetype i = texts.size() - 1; i >= 0 && total > limit; --i) {
        if (texts[i].size() + 2 > limit) {
            total -= texts[i].size() + 1;
            texts.removeAt(i);
        }
    }
    while (!texts.isEmpty() && total > limit) {
        total -= texts.takeLast().size() + 1;
    }
    QByteArray out;
    out.reserve(total);
    out += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += texts[i];
    }
    out += ']';
    return out;
}
