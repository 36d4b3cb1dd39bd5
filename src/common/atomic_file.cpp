/*
 * Builds the names of temporary files, recognises such names again and creates private
 * directories. Both temporaryTemplate overloads keep the directory part, then put a dot before the
 * file's name and a marker word and six X after it. isTemporaryName tests an entry against the
 * same two constants, so the three must keep one layout.
 */
#include "common/atomic_file.h"

#include <QDir>
#include <QFile>

namespace {

constexpr char temporaryWord[] = ".tmp-";
constexpr qsizetype randomLength = 6;

} // namespace

QByteArray temporaryTemplate(const QByteArray& encodedPath) {
    const qsizetype slash = encodedPath.lastIndexOf('/');
    QByteArray name;
    name.reserve(encodedPath.size() + 2 + qsizetype(sizeof temporaryWord) + randomLength);
    name.append(encodedPath.first(slash + 1)).append('.').append(encodedPath.sliced(slash + 1));
    return name.append(temporaryWord).append(randomLength, 'X');
}

QString temporaryTemplate(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return path.left(slash + 1) + u'.' + path.sliced(slash + 1) + QLatin1String(temporaryWord) +
           QString(randomLength, u'X');
}

bool isTemporaryName(QStringView entry, QStringView fileName) {
    const QLatin1String word(temporaryWord);
    const qsizetype random = 1 + fileName.size() + word.size();
    // The length is compared first, so the slices after it stay in range. For "a.json" the random
    // part starts at 1 + 6 + 5 = 12, and the entry must have 18 characters.
    if (entry.size() != random + randomLength || !entry.startsWith(u'.') ||
        entry.sliced(1, fileName.size()) != fileName ||
        entry.sliced(1 + fileName.size(), word.size()) != word) {
        return false;
    }
    for (const QChar c : entry.sliced(random)) {
        if (!(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z') && !(c >= u'0' && c <= u'9')) {
            return false;
        }
    }
    return true;
}

bool makePrivateDirectory(const QString& path) {
    if (path.isEmpty() || !QDir().mkpath(path)) {
        return false;
    }
    // An existing directory is tightened too; a failure here (a directory
    // owned by someone else) does not stop the program from using it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}
