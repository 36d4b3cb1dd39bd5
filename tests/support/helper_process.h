#pragma once

#include "support/run_task.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#ifdef Q_OS_WIN
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#endif

// A Linux program a test runs beside it (the simulator, a proxy): its
// standard output is read, its standard error shows in the test's log.
//
// Natively it is a QProcess. The Windows tests run under Wine, where a Linux
// child's output never reaches the Windows side and the child cannot be
// ended from there: they ask tests/support/process_host.py instead, named by
// TOLVANE_PROCESS_HOST ("PORT:TOKEN", set by scripts/windows-test.sh).
class HelperProcess {
public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    // Where a program on the other side finds a file the test wrote: under
    // Wine, the Linux path of a Z: drive path.
    static QString hostPath(const QString& path) {
#ifdef Q_OS_WIN
        if (path.size() > 2 && path.at(0).toUpper() == u'Z' && path.at(1) == u':') {
            return QString(path.mid(2)).replace(u'\\', u'/');
        }
#endif
        return path;
    }

    // Why no program can be run beside the test, or nothing when one can.
    static QString unavailable() {
#ifdef Q_OS_WIN
        if (!qEnvironmentVariable("TOLVANE_PROCESS_HOST").contains(u':')) {
            return QStringLiteral(
                "TOLVANE_PROCESS_HOST names no process host (scripts/windows-test.sh starts one)");
        }
#endif
        return {};
    }

    bool start(const QString& program, const QStringList& arguments) {
        stop();
        _output.clear();
#ifdef Q_OS_WIN
        QJsonArray args;
        for (const QString& argument : arguments) {
            args.append(argument);
        }
        const QJsonObject answer = _ask(QStringLiteral("start"), {{"program", program}, {"args", args}});
        if (!answer.contains(QStringLiteral("id"))) {
            return false;
        }
        _id = answer.value(QStringLiteral("id")).toInt();
        _running = true;
        return true;
#else
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(program, arguments);
        return _process.waitForStarted(5000);
#endif
    }

    // The first line of output, waited for until the deadline (empty when
    // none came).
    QByteArray firstLine(QDeadlineTimer deadline) {
        while (!_output.contains('\n') && !deadline.hasExpired() && _poll()) {
        }
        const qsizetype end = _output.indexOf('\n');
        return end < 0 ? QByteArray() : _output.left(end + 1);
    }

    bool isRunning() {
#ifdef Q_OS_WIN
        if (_id != 0) {
            const QJsonObject answer = _ask(QStringLiteral("read"), {{"id", _id}});
            _output += answer.value(QStringLiteral("output")).toString().toUtf8();
            _running = answer.value(QStringLiteral("running")).toBool();
        }
        return _id != 0 && _running;
#else
        return _process.state() == QProcess::Running;
#endif
    }

    // Waits for the program to end by itself; its exit code, or -1.
    int waitForExit(int timeoutMs) {
#ifdef Q_OS_WIN
        if (!QTest::qWaitFor([this] { return !isRunning(); }, timeoutMs)) {
            return -1;
        }
        return stop();
#else
        if (!_process.waitForFinished(timeoutMs) || _process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return _process.exitCode();
#endif
    }

    // Ends the program (terminate, then kill after 5 s); its exit code.
    int stop() {
#ifdef Q_OS_WIN
        if (_id == 0) {
            return -1;
        }
        const QJsonObject answer = _ask(QStringLiteral("stop"), {{"id", _id}});
        _id = 0;
        _running = false;
        return answer.value(QStringLiteral("exit_code")).toInt(-1);
#else
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
#endif
    }

private:
    // Reads what is there, waiting a little for more; false once the
    // program has ended and nothing more can come.
    bool _poll() {
#ifdef Q_OS_WIN
        const qsizetype before = _output.size();
        const bool running = isRunning();
        if (_output.size() == before) {
            QTest::qWait(20);
        }
        return running || _output.size() != before;
#else
        _process.waitForReadyRead(100);
        _output += _process.readAllStandardOutput();
        return _process.state() == QProcess::Running || _process.bytesAvailable() > 0;
#endif
    }

#ifdef Q_OS_WIN
    QJsonObject _ask(const QString& action, const QJsonObject& request) {
        const QString host = qEnvironmentVariable("TOLVANE_PROCESS_HOST");
        const qsizetype colon = host.indexOf(u':');
        QNetworkRequest post(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(host.left(colon), action)));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        post.setRawHeader("X-Token", host.mid(colon + 1).toUtf8());
        QNetworkReply* reply = _network.post(post, QJsonDocument(request).toJson(QJsonDocument::Compact));
        const QByteArray body = test_support::runTask([](QNetworkReply* r) -> QCoro::Task<QByteArray> {
            co_await r;
            r->deleteLater();
            co_return r->readAll();
        }(reply));
        return QJsonDocument::fromJson(body).object();
    }

    QNetworkAccessManager _network;
    int _id = 0;
    bool _running = false;
#else
    QProcess _process;
#endif
    QByteArray _output;
};
