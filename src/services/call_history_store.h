#pragma once

#include "models/call_history_entry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>

// call_history.json: read once at start, written whole after recorded calls.
// Saves are coalesced (a burst of calls writes the latest list a few times a
// second) and atomic; the file is never larger than what is read back; a
// file that cannot be read is kept aside rather than overwritten.
class CallHistoryStore : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maxFileSize = qint64(8) * 1024 * 1024;
    // What an entry keeps when the history would not fit the file otherwise.
    static constexpr qsizetype slimOrders = 2;
    static constexpr qsizetype slimCalls = 3;
    // Recorded calls are written together after at most this long.
    static constexpr std::chrono::milliseconds saveDelay{400};

    // `directory` empty: the per-user application-data directory.
    explicit CallHistoryStore(QString directory, QObject* parent = nullptr);
    // Writes what is still waiting.
    ~CallHistoryStore() override;

    // The path of call_history.json; makes the directory (the user's only).
    QString path() const;
    // The stored list, empty when there is none or it cannot be read (then
    // logged, and the file kept aside as call_history.json.bad).
    QList<CallHistoryEntry> load();
    // Writes `entries` soon, together with any later list.
    void save(const QList<CallHistoryEntry>& entries);
    // Writes a waiting list now.
    void flush();
    bool isSavePending() const { return _pending; }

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

    void write();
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
    QTimer _timer;
};
