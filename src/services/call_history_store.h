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
#include <memory>
#include <optional>
#include <string>

// call_history.json: read once at start, written whole after recorded calls.
// Saves are coalesced (a burst of calls writes the latest list a few times a
// second) and atomic; the file is never larger than what is read back; a
// file that cannot be read is kept aside rather than overwritten. The list
// is encoded on the caller's thread at each save and written on a worker
// thread, one write at a time, so that a slow disk does not hold the
// window; flush() writes on the caller's thread. A list that could not be
// written (a full disk, a read-only folder) stays waiting: it is tried again
// with the next save, after a growing pause, and by flush(). Should the
// program end through exit() (the X server gone), a list not yet written is
// written as it ends, from the bytes already encoded.
class CallHistoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maxFileSize = qint64(8) * 1024 * 1024;
    // What an entry keeps when the history would not fit the file otherwise.
    static constexpr qsizetype slimOrders = 2;
    static constexpr qsizetype slimCalls = 3;
    // Recorded calls are written together after at most this long.
    static constexpr std::chrono::milliseconds saveDelay{400};
    // After a failed write the list is tried again this long after, the
    // pause doubling with each further failure up to the longest.
    static constexpr std::chrono::milliseconds firstRetry{2000};
    static constexpr std::chrono::milliseconds longestRetry{60000};

    // Replaces the file's content; throws FileWriteError. Called on the
    // worker thread.
    using Writer = std::function<void(const QString& path, const QByteArray& bytes)>;

    // Tests shorten the pauses between tries.
    struct Retry {
        std::chrono::milliseconds first = firstRetry;
        std::chrono::milliseconds longest = longestRetry;
    };

    // Why the calls cannot be saved: the file and the last write's error.
    struct SaveFailure {
        QString path;
        QString error;
        bool operator==(const SaveFailure&) const = default;
    };

    // `directory` empty: the per-user application-data directory. `writer`
    // empty: writeFileAtomically.
    explicit CallHistoryStore(QString directory, QObject* parent = nullptr, Writer writer = {});
    CallHistoryStore(QString directory, QObject* parent, Writer writer, Retry retry);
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
    // Set from the first failed write until a write succeeds again.
    const std::optional<SaveFailure>& saveFailure() const { return _failure; }

    // The file's content: never larger than `limit`. The older entries
    // first keep only what the popup shows of them, then the oldest are
    // left out; an entry that cannot fit alone is left out wherever it is.
    static QByteArray encode(const QList<CallHistoryEntry>& entries, qint64 limit = maxFileSize);

Q_SIGNALS:
    // Writes began to fail, or work again (saveFailure()).
    void saveFailureChanged();

private:
    // An entry and the text it was last written as.
    struct Written {
        CallHistoryEntry entry;
        QByteArray text;
    };
    // The latest list's bytes while they are not in the file, shared with
    // the worker and the exit handler.
    struct Unsaved;
    using Bytes = std::shared_ptr<const std::string>;

    // Starts the write of the latest list on the worker thread, or leaves
    // it waiting for the one under way.
    void write();
    // Writes list number `number` unless a newer one is in the file
    // already, making the directory again once when it has gone. An
    // error's text, empty when written (or not needed).
    static QString writeList(Unsaved& unsaved, const Writer& writer, const QString& file, const Bytes& bytes,
                             quint64 number);
    // Logs a finished write's failure; false when there was none to take.
    bool takeResult();
    // A write's outcome: a failure leaves the list waiting and sets the
    // next try.
    void noteResult(const QString& error);
    // Then starts the next write when one is waiting.
    void written();
    void keepAside(const QString& path);
    // The entries' texts: made anew only for entries that are new or changed
    // since the last save.
    QList<QByteArray> textsOf(const QList<CallHistoryEntry>& entries);
    static std::string encodeTexts(const QList<CallHistoryEntry>& entries, QList<QByteArray> texts,
                                   qint64 limit);
    // Run by exit(): writes every store's waiting list with the system's
    // calls alone.
    static void writeAtExit();

    QString _directory;
    QString _file;                    // path(), once made
    QHash<QString, Written> _written; // by phone number
    bool _pending = false;
    bool _writing = false;
    QTimer _timer;
    // The next try after a failed write.
    QTimer _retryTimer;
    Retry _retry;
    std::chrono::milliseconds _nextRetry;
    std::optional<SaveFailure> _failure;
    Writer _writer;
    std::shared_ptr<Unsaved> _unsaved;
    // One thread: writes land in the order they were started.
    QThreadPool _worker;
    QFutureWatcher<QString> _write;
};
