// Qt logs from its own threads (the network's, the QML engine's) while the
// key the log masks may change on the UI thread. This test is built with
// ThreadSanitizer, the log's sources compiled in and instrumented: any
// access to the key's forms that is not guarded fails it, and so does a
// torn or half-masked line. A plain program rather than a Qt Test one: Qt is
// not instrumented, and the sanitizer would take QtTest's watchdog thread
// for a race.
#include "common/logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const QString& what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(what));
        ++failures;
    }
}

void keyChangesWhileThreadsLog() {
    const QString first = QStringLiteral("first-key-0123456789");
    const QString second = QStringLiteral("second-key-9876543210");
    const QString line = QStringLiteral("[API] sent %1 and %2");
    // What a line may be: masked with the key of the moment, whichever it was.
    const QSet<QString> allowed{line.arg(first, second), line.arg(QStringLiteral("***"), second),
                                line.arg(first, QStringLiteral("***"))};

    // The handler prints to standard output: that goes to a file meanwhile.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log"));
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0) {
        check(false, QStringLiteral("cannot redirect the output"));
        return;
    }
    ::dup2(file, STDOUT_FILENO);
    ::close(file);

    // The log file too, rotating under the threads (every line kept).
    QTemporaryDir logs;
    constexpr int files = 40;
    logging::install();
    check(logging::startFile(logs.path(), {.fileBytes = 32 * 1024, .files = files}),
          QStringLiteral("the log file cannot be started"));
    constexpr int threads = 4;
    constexpr int linesEach = 3000;
    std::atomic<int> running = threads;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([&] {
            for (int i = 0; i < linesEach; ++i) {
                TLOG(lcApi) << "sent " << first << " and " << second;
            }
            --running;
        });
    }
    int changes = 0;
    while (running > 0) {
        logging::setSecret(changes % 3 == 0 ? first : changes % 3 == 1 ? second : QString());
        ++changes;
    }
    for (std::thread& logger : loggers) {
        logger.join();
    }
    logging::stopFile();
    qInstallMessageHandler(nullptr);
    logging::setSecret(QString());
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    QFile log(path);
    check(log.open(QIODevice::ReadOnly), QStringLiteral("the log cannot be read back"));
    const QStringList printed = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    check(printed.size() == threads * linesEach,
          QStringLiteral("%1 lines printed, %2 logged").arg(printed.size()).arg(threads * linesEach));
    for (const QString& got : printed) {
        check(allowed.contains(got), QStringLiteral("line printed as: ") + got);
    }
    check(changes > 100, QStringLiteral("the key hardly changed while the threads logged"));

    // The same lines in the files, whole, each after its time.
    QStringList inFiles;
    int rotated = 0;
    for (int index = files - 1; index >= 0; --index) {
        QFile file(logs.path() + QLatin1Char('/') + LogFile::fileName(index));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        rotated += index > 0 ? 1 : 0;
        inFiles << QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    check(rotated > 5 && rotated < files - 1, QStringLiteral("%1 files rotated").arg(rotated));
    check(inFiles.size() == threads * linesEach + 1,
          QStringLiteral("%1 lines in the files, %2 logged").arg(inFiles.size()).arg(threads * linesEach));
    for (const QString& got : inFiles.mid(1)) {
        check(got.size() > 24 && allowed.contains(got.mid(24)),
              QStringLiteral("line in the file as: ") + got);
    }
}

} // namespace

int main(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    keyChangesWhileThreadsLog();
    std::fprintf(stderr, "%s\n", failures == 0 ? "PASS" : "FAIL");
    return failures == 0 ? 0 : 1;
}
