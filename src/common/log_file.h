#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The log kept on disk for support, in a folder of its own: lines are added
// to "tolvane-pindrel.log"; once the next line would take it past
// `fileBytes`, it becomes "tolvane-pindrel.1.log" (which becomes ".2.log",
// and so on), and a new one is begun. `files` files are kept at most, the
// oldest dropped, so the folder never holds much more than
// files × fileBytes.
//
// Each line is handed to the system at once (no buffer of its own): what
// was logged before a crash is in the file. Not thread-safe: the log's
// handler calls it under its lock.
class LogFile {
public:
    struct Limits {
        qint64 fileBytes = qint64(256) * 1024;
        int files = 3;
    };
    static inline const QString baseName = QStringLiteral("tolvane-pindrel");

    LogFile(QString directory, Limits limits);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the current file to add to it (a restart goes on where the last
    // run ended). False, with errorString() saying why, when it cannot.
    bool open();
    // Adds the bytes (a whole line with its break), rotating first when
    // they would not fit. False when the file could not be written or
    // rotated: it is closed then, and nothing more is written.
    bool append(const QByteArray& line);
    QString errorString() const { return _error; }

    // "tolvane-pindrel.log" for 0, "tolvane-pindrel.N.log" for the older ones.
    static QString fileName(int index);
    QString path(int index = 0) const;

private:
    bool _rotate();

    QString _directory;
    Limits _limits;
    QFile _file;
    qint64 _size = 0;
    QString _error;
};
