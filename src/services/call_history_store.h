#pragma once

#include "models/call_history_entry.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <functional>

// call_history.json: read once at start, written whole after recorded calls.
// Saves are coalesced (a burst of calls writes the latest list a few times a
// second) and atomic; the file is never larger than what is read back; a
// file that cannot be read is kept aside rather than overwritten. The list
// is encoded on the caller's thread and written on a worker thread, one
// write at a time, so that a slow disk does not hold the window; flush()
// writes on the caller's thread.
class CallHistoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maxFileSize = qint64(8) * 1024 * 1024;
    // What an entry keeps when the history would not fit the file otherwise.
    static constexpr qsizetype slimOrders = 2;
    static constexpr qsizetype slimCalls = 3;
    // Recorded calls are written together after at most this long.
    static constexpr std::chrono::milliseconds saveDelay{400};

    // Replaces the file's content; throws FileWriteError. Called on the
    // worker thread.
    using Writer = std::function<void(const QString& path, const QByteArray& bytes)>;

    // `directory` empty: the per-user application-data directory. `writer`
    // empty: writeFileAtomically.
    explicit CallHistoryStore(QString directory, QObject* parent = nullptr, Writer writer = {});
    // Writes what is still waiting.
    ~CallHistoryStore() override;

    // The path of call_history.json; makes the directory (the user's only).
    QString path() const;
    // The stored list, empty when there is none or it cannot be read (then
    // logged, and the file kept aside as call_history.json.bad). Removes
    // what writes cut short by a killed program left beside the file.
    QList<CallHistoryEntry> load();
    // Writes `entries` soon, together with any later list.
    void save(const QList<CallHistoryEntry>& entries);
    // Waits for a write under way, then writes a waiting list now.
    void flush();
    bool isSavePending() const { return _pending; }
    bool isWriting() const { return _writing; }

    // The file's content: never larger than `limit`. The older entries
    // first keep only what the popup shows of them, then the oldest are
    // left out; an entry that cannot fit alone is left out wherever it is.
    static QByteArray encode(const QList<CallHistoryEntry>& entries, qint64 limit = maxFileSize);

private:
    // An entry and the text it was last written as.
    struct Written {
        CallHistoryEntry entry;
        QByteArray text;
    };

    // Starts the write of the latest list on the worker thread, or leaves
    // it waiting for the one under way.
    void write();
    // The list to write, the file's path made when needed.
    QByteArray takeLatest();
    // Writes, making the directory again once when it has gone. An error's
    // text, empty when written.
    static QString writeOrRemake(const Writer& writer, const QString& file, const QByteArray& bytes);
    // Logs a finished write's failure; false when there was none to take.
    bool takeResult();
    // Then starts the next write when one is waiting.
    void written();
    void keepAside(const QString& path);
    // The entries' texts: made anew only for entries that are new or changed
    // since the last write.
    QList<QByteArray> textsOf(const QList<CallHistoryEntry>& entries);
    static QByteArray encodeTexts(const QList<CallHistoryEntry>& entries, QList<QByteArray> texts,
                                  qint64 limit);

    QString _directory;
    QString _file; // path(), once made
    QList<CallHistoryEntry> _latest;
    QHash<QString, Written> _written; // by phone number
    bool _pending = false;
    bool _writing = false;
    QTimer _timer;
    Writer _writer;
    // One thread: writes land in the order they were started.
    QThreadPool _worker;
    QFutureWatcher<QString> _write;
};
