#include "common/log_file.h"

#include <algorithm>
#include <utility>

LogFile::LogFile(QString directory, Limits limits)
    : _directory(std::move(directory))
    , _limits{std::max<qint64>(1, limits.fileBytes), std::max(1, limits.files)} {}

QString LogFile::fileName(int index) {
    return index == 0 ? baseName + QStringLiteral(".log") : baseName + QStringLiteral(".%1.log").arg(index);
}

QString LogFile::path(int index) const {
    return _directory + QLatin1Char('/') + fileName(index);
}

bool LogFile::open() {
    _file.setFileName(path());
    const bool created = !_file.exists();
    // Unbuffered: each line reaches the system as it is written.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        _error = path() + QStringLiteral(": ") + _file.errorString();
        return false;
    }
    // It may tell of callers: its owner's only, as the data files are. Only
    // a file made here: whatever else has the name is left as it is.
    if (created) {
        _file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    _size = _file.size();
    return true;
}

bool LogFile::append(const QByteArray& line) {
    if (!_file.isOpen()) {
        return false;
    }
    if (_size > 0 && _size + line.size() > _limits.fileBytes && !_rotate()) {
        _file.close();
        return false;
    }
    const qint64 written = _file.write(line);
    if (written != line.size()) {
        _error = path() + QStringLiteral(": ") + _file.errorString();
        _file.close();
        return false;
    }
    _size += written;
    return true;
}

bool LogFile::_rotate() {
    // Closed first: Windows renames no file that is open.
    _file.close();
    QFile::remove(path(_limits.files - 1));
    for (int index = _limits.files - 2; index >= 0; --index) {
        const QString from = path(index);
        if (QFile::exists(from) && !QFile::rename(from, path(index + 1))) {
            _error = QStringLiteral("cannot rename %1 to %2").arg(from, path(index + 1));
            return false;
        }
    }
    return open();
}
