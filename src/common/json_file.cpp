/*
 * Loads a whole file within a size limit and hands its bytes to the JSON parser, turning a failure
 * to open or read into an exception that carries Qt's error text.
 */
#include "common/json_file.h"

#include <QFile>
#include <stdexcept>

Json readJsonFile(const QString& path, qint64 maxSize, bool skipByteOrderMark) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Cannot open " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    if (file.size() > maxSize) {
        throw std::runtime_error("File too large (" + std::to_string(file.size()) + " bytes)");
    }
    QByteArray bytes = file.read(maxSize + 1);
    // An empty array from read() can mean an empty file as well as a failure, so the error state
    // decides which it was.
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    if (skipByteOrderMark && bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    // The parser refuses malformed UTF-8, in strings and everywhere else.
    return json_fields::parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}
