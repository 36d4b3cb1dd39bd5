#include "services/call_history_store.h"

#include "common/atomic_file.h"
#include "common/json_file.h"
#include "common/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// The latest list's bytes until they are in the file. Plain C++ alone, so
// that the exit handler can read it when Qt's state may be gone.
struct CallHistoryStore::Unsaved {
    // Held through each write of the file (the worker's, flush()'s, the
    // exit handler's): an older list never lands after a newer one.
    std::mutex writing;
    // Guards what follows.
    std::mutex mutex;
    std::string path;   // exitPath() of the file
    Bytes bytes;        // the latest list; none once it is in the file
    quint64 latest = 0; // the latest list's number: one more at each save
    quint64 onDisk = 0; // the number of the list in the file

    // Every store's, for the exit handler. Never destroyed: exit() runs the
    // handler among the destructors of the program's statics.
    static std::mutex& allMutex() {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<Unsaved*>& all() {
        static auto* stores = [] {
            auto* made = new std::vector<Unsaved*>;
            std::atexit(&CallHistoryStore::writeAtExit);
            return made;
        }();
        return *stores;
    }
};

CallHistoryStore::CallHistoryStore(QString directory, QObject* parent, Writer writer)
    : CallHistoryStore(std::move(directory), parent, std::move(writer), Retry{}) {}

CallHistoryStore::CallHistoryStore(QString directory, QObject* parent, Writer writer, Retry retry)
    : QObject(parent)
    , _directory(std::move(directory))
    , _retry(retry)
    , _nextRetry(retry.first)
    , _writer(writer ? std::move(writer) : Writer(&writeFileAtomically))
    , _unsaved(std::make_shared<Unsaved>()) {
    _timer.setSingleShot(true);
    _timer.setInterval(saveDelay);
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (_pending) {
            write();
        }
    });
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, [this] {
        if (_pending) {
            write();
        }
    });
    _worker.setMaxThreadCount(1);
    connect(&_write, &QFutureWatcherBase::finished, this, &CallHistoryStore::written);
    const std::lock_guard locker(Unsaved::allMutex());
    Unsaved::all().push_back(_unsaved.get());
}

CallHistoryStore::~CallHistoryStore() {
    {
        // Its owner is being taken apart: nobody is told of a failure now.
        const QSignalBlocker quiet(this);
        flush();
    }
    const std::lock_guard locker(Unsaved::allMutex());
    std::erase(Unsaved::all(), _unsaved.get());
}

void CallHistoryStore::writeAtExit() {
    const std::lock_guard registered(Unsaved::allMutex());
    for (Unsaved* unsaved : Unsaved::all()) {
        // A write under way on the worker thread ends first.
        const std::lock_guard writing(unsaved->writing);
        Bytes bytes;
        std::string path;
        quint64 number = 0;
        {
            const std::lock_guard locker(unsaved->mutex);
            if (!unsaved->bytes || unsaved->onDisk >= unsaved->latest) {
                continue;
            }
            bytes = unsaved->bytes;
            path = unsaved->path;
            number = unsaved->latest;
        }
        const bool written = writeFileAtomicallyAtExit(path, *bytes);
        if (written) {
            const std::lock_guard locker(unsaved->mutex);
            unsaved->onDisk = number;
            unsaved->bytes.reset();
        }
        // The log's handler is Qt's, which may be gone: a plain line.
        std::fputs(written ? "[AppState] Saved the call history as the program ended\n"
                           : "[AppState] Error saving call history as the program ended\n",
                   stdout);
        std::fflush(stdout);
    }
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
    // Encoded now, not when written: a program that ends before the write
    // (through exit(), its display gone) still has the bytes to write.
    Bytes bytes;
    try {
        bytes = std::make_shared<const std::string>(encodeTexts(entries, textsOf(entries), maxFileSize));
        if (_file.isEmpty()) {
            _file = path();
        }
    } catch (const std::exception& e) {
        TLOG(lcAppState) << "Error saving call history: " << e.what();
        return;
    }
    {
        const std::lock_guard locker(_unsaved->mutex);
        if (_unsaved->path.empty()) {
            _unsaved->path = exitPath(_file);
        }
        _unsaved->bytes = std::move(bytes);
        ++_unsaved->latest;
    }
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
    _retryTimer.stop();
    if (!_pending) {
        return;
    }
    _pending = false;
    Bytes bytes;
    quint64 number = 0;
    {
        const std::lock_guard locker(_unsaved->mutex);
        bytes = _unsaved->bytes;
        number = _unsaved->latest;
    }
    if (bytes) {
        // At exit the list must be in the file before the program ends:
        // written here, not handed over.
        noteResult(writeList(*_unsaved, _writer, _file, bytes, number));
    }
}

void CallHistoryStore::write() {
    if (_writing) {
        // Left waiting for the write under way, which starts it when it ends:
        // an older list never lands after a newer one.
        return;
    }
    Bytes bytes;
    quint64 number = 0;
    {
        const std::lock_guard locker(_unsaved->mutex);
        bytes = _unsaved->bytes;
        number = _unsaved->latest;
    }
    _pending = false;
    if (!bytes) {
        return;
    }
    _writing = true;
    _write.setFuture(QtConcurrent::run(
        &_worker, [unsaved = _unsaved, writer = _writer, file = _file, bytes = std::move(bytes), number] {
            return writeList(*unsaved, writer, file, bytes, number);
        }));
}

QString CallHistoryStore::writeList(Unsaved& unsaved, const Writer& writer, const QString& file,
                                    const Bytes& bytes, quint64 number) {
    const std::lock_guard writing(unsaved.writing);
    {
        const std::lock_guard locker(unsaved.mutex);
        if (unsaved.onDisk >= number) {
            return {};
        }
    }
    const QByteArray content = QByteArray::fromRawData(bytes->data(), qsizetype(bytes->size()));
    try {
        try {
            writer(file, content);
        } catch (const FileWriteError&) {
            // The directory may have gone since it was made: make it again
            // and try once more.
            makePrivateDirectory(QFileInfo(file).absolutePath());
            writer(file, content);
        }
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    const std::lock_guard locker(unsaved.mutex);
    unsaved.onDisk = number;
    if (unsaved.latest == number) {
        unsaved.bytes.reset();
    }
    return {};
}

bool CallHistoryStore::takeResult() {
    // flush() may have taken this write's result already.
    if (!_writing || !_write.future().isFinished()) {
        return false;
    }
    _writing = false;
    noteResult(_write.result());
    return true;
}

void CallHistoryStore::noteResult(const QString& error) {
    if (error.isEmpty()) {
        _retryTimer.stop();
        _nextRetry = _retry.first;
        if (_failure) {
            _failure.reset();
            TLOG(lcAppState) << "Call history saved again";
            Q_EMIT saveFailureChanged();
        }
        return;
    }
    TLOG(lcAppState) << "Error saving call history: " << error;
    // The list stays waiting: the next save, the pause below and flush()
    // try again, each with the newest list.
    _pending = true;
    _retryTimer.start(_nextRetry);
    _nextRetry = std::min(_nextRetry * 2, _retry.longest);
    if (!_failure) {
        _failure = SaveFailure{_file, error};
        Q_EMIT saveFailureChanged();
    }
}

void CallHistoryStore::written() {
    // A list saved meanwhile whose delay is over goes now; one still within
    // its delay waits for the timer, and one that just failed for its pause.
    if (takeResult() && _pending && !_timer.isActive() && !_retryTimer.isActive()) {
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
    return QByteArray::fromStdString(encodeTexts(entries, std::move(texts), limit));
}

std::string CallHistoryStore::encodeTexts(const QList<CallHistoryEntry>& entries, QList<QByteArray> texts,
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
    std::string out;
    out.reserve(size_t(total));
    out += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out.append(texts[i].constData(), size_t(texts[i].size()));
    }
    out += ']';
    return out;
}
