#pragma once

// Drives the real program on the test's X server (scripts/desktop-session.sh)
// from outside, as a user would: xdotool and xwininfo for keys, windows and
// focus; a StatusNotifierWatcher (python3-dbusmock) on the session bus as the
// tray host, through which the tray icon is clicked and its menu used.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

namespace desktop {

// Runs a command to its end and gives its standard output.
inline QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

struct WindowInfo {
    bool mapped = false;
    QPoint position;
    QSize size;
};

inline WindowInfo windowInfo(const QString& id) {
    const QString text = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto value = [&](const char* label) {
        const QRegularExpression pattern(QString::fromLatin1(label) + QString::fromUtf8(R"(:\s+(-?\d+))"));
        return pattern.match(text).captured(1).toInt();
    };
    return WindowInfo{.mapped = text.contains(QStringLiteral("IsViewable")),
                      .position = QPoint(value("Absolute upper-left X"), value("Absolute upper-left Y")),
                      .size = QSize(value("Width"), value("Height"))};
}

inline QString focusedWindow() {
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
}

// Types text into the focused window.
inline void type(const QString& text) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
}

// Key combinations separated by blanks, pressed one after the other.
inline void key(const QString& keys) {
    run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')));
}

// The program, started with `arguments` and its own home directory and
// config.json, or in `home` (the profile of another Program, whose config.json
// it replaces), with `environment` added to the test's.
class Program {
public:
    explicit Program(const QByteArray& config, const QStringList& arguments = {}, const QString& home = {},
                     const QProcessEnvironment& environment = {})
        : _homePath(home.isEmpty() ? _home.path() : home) {
        const QString dir = _homePath + QStringLiteral("/data/tolvane-pindrel");
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(config);
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _homePath);
        env.insert(QStringLiteral("XDG_DATA_HOME"), _homePath + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), _homePath + QStringLiteral("/state"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the real X11 platform
        for (const QString& name : environment.keys()) {
            env.insert(name, environment.value(name));
        }
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) {
                const QString line = QString::fromUtf8(_process.readLine()).trimmed();
                _lines << line;
                if (qEnvironmentVariableIsSet("TOLVANE_TEST_VERBOSE")) {
                    qInfo().noquote() << "  program:" << line;
                }
            }
        });
        _process.start(QStringLiteral(TOLVANE_BINARY), arguments);
    }

    // Waits for the program to end by itself; its exit status, or -1 when it
    // did not end or crashed.
    int exitCode(int ms = 10000) {
        if (!_process.waitForFinished(ms) || _process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        // The last lines, written just before the end.
        while (_process.canReadLine()) {
            _lines << QString::fromUtf8(_process.readLine()).trimmed();
        }
        return _process.exitCode();
    }

    ~Program() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000)) {
                _process.kill();
                _process.waitForFinished();
            }
        }
    }

    const QStringList& lines() const { return _lines; }
    int count(const QString& line) const { return int(_lines.count(line)); }
    bool waitForLine(const QString& line, int ms = 10000) {
        return QTest::qWaitFor([&] { return _lines.contains(line); }, ms);
    }
    // Waits for one more occurrence of a line than there is now, after
    // `action` has run.
    template <typename Action> bool waitForNext(const QString& line, Action action, int ms = 10000) {
        const int before = count(line);
        action();
        return QTest::qWaitFor([&] { return count(line) > before; }, ms);
    }
    bool waitForLineStartingWith(const QString& prefix, int ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(_lines.begin(), _lines.end(),
                                   [&](const QString& l) { return l.startsWith(prefix); });
            },
            ms);
    }

    // The program's window: the 380-pixel-wide one of its class.
    QString window() {
        if (_window.isEmpty()) {
            (void)QTest::qWaitFor(
                [&] {
                    const QStringList ids = run(QStringLiteral("xdotool"),
                                                {QStringLiteral("search"), QStringLiteral("--classname"),
                                                 QStringLiteral("tolvane-pindrel")})
                                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                    for (const QString& id : ids) {
                        if (windowInfo(id).size.width() == 380) {
                            _window = id;
                        }
                    }
                    return !_window.isEmpty();
                },
                10000);
        }
        return _window;
    }

    bool waitMapped(bool mapped, int ms = 5000) {
        const QString id = window();
        return QTest::qWaitFor([&] { return windowInfo(id).mapped == mapped; }, ms);
    }

    QProcess& process() { return _process; }
    QString configPath() const { return _homePath + QStringLiteral("/data/tolvane-pindrel/config.json"); }
    QString historyPath() const {
        return _homePath + QStringLiteral("/data/tolvane-pindrel/call_history.json");
    }
    QString logDirectory() const { return _homePath + QStringLiteral("/state/tolvane-pindrel/logs"); }
    QString home() const { return _homePath; }

private:
    QTemporaryDir _home;
    QString _homePath;
    QProcess _process;
    QStringList _lines;
    QString _window;
};

// A StatusNotifierWatcher on the session bus: Qt's tray icon registers with it
// and exports itself and its menu over D-Bus, where the test reaches them.
class TrayHost {
public:
    static inline const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");

    bool start() {
        _log = _dir.filePath(QStringLiteral("watcher.log"));
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                        QStringLiteral("-l"), _log, QStringLiteral("-t"),
                        QStringLiteral(TOLVANE_WATCHER_TEMPLATE)});
        return _process.waitForStarted() &&
               QTest::qWaitFor(
                   [] {
                       QProcess probe;
                       probe.start(QStringLiteral("gdbus"),
                                   {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
                                    watcher, QStringLiteral("-o"), QStringLiteral("/StatusNotifierWatcher"),
                                    QStringLiteral("-m"),
                                    QStringLiteral("org.freedesktop.DBus.Properties.Get"), watcher,
                                    QStringLiteral("ProtocolVersion")});
                       probe.waitForFinished(5000);
                       return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
                   },
                   10000);
    }

    ~TrayHost() {
        _process.terminate();
        _process.waitForFinished(5000);
    }

    // The bus name of the item registered last.
    QString item() {
        QString name;
        (void)QTest::qWaitFor(
            [&] {
                QFile file(_log);
                if (file.open(QIODevice::ReadOnly)) {
                    static const QRegularExpression pattern(
                        QString::fromUtf8("RegisterStatusNotifierItem \"([^\"]+)\""));
                    auto it = pattern.globalMatch(QString::fromUtf8(file.readAll()));
                    while (it.hasNext()) {
                        name = it.next().captured(1);
                    }
                }
                return !name.isEmpty();
            },
            10000);
        return name;
    }

    // How many icons have registered with the host.
    int registrations() const {
        QFile file(_log);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("RegisterStatusNotifierItem \""))
                                              : 0;
    }

    // A left click on the icon.
    void click() {
        itemCall(QStringLiteral("org.kde.StatusNotifierItem.Activate"),
                 {QStringLiteral("10"), QStringLiteral("10")});
    }

    // A property of the icon, as gdbus prints it.
    QString itemProperty(const QString& name) {
        return gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"), item(),
                      QStringLiteral("-o"), QStringLiteral("/StatusNotifierItem"), QStringLiteral("-m"),
                      QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      QStringLiteral("org.kde.StatusNotifierItem"), name});
    }

    QString toolTip() { return itemProperty(QStringLiteral("ToolTip")); }

    // The largest image of the icon, as the host would draw it.
    QImage iconPixmap() {
        const QString reply = itemProperty(QStringLiteral("IconPixmap"));
        // (width, height, [byte 0xAA, 0xRR, 0xGG, 0xBB, ...]), in network order
        static const QRegularExpression pattern(
            QString::fromUtf8(R"(\((\d+), (\d+), \[(?:byte )?([^\]]*)\]\))"));
        QImage largest;
        for (auto it = pattern.globalMatch(reply); it.hasNext();) {
            const auto m = it.next();
            const int width = m.captured(1).toInt();
            const QStringList bytes = m.captured(3).split(QStringLiteral(", "));
            if (width <= largest.width() || bytes.size() != width * m.captured(2).toInt() * 4) {
                continue;
            }
            largest = QImage(width, m.captured(2).toInt(), QImage::Format_ARGB32);
            for (int i = 0; i + 3 < bytes.size(); i += 4) {
                const auto at = [&](int k) { return bytes[i + k].toUInt(nullptr, 16); };
                largest.setPixel((i / 4) % width, (i / 4) / width, qRgba(at(1), at(2), at(3), at(0)));
            }
        }
        return largest;
    }

    // The labels of the menu in order, separators as "-".
    QStringList menu() {
        QStringList labels;
        const auto matches = layoutPattern().globalMatch(layout());
        for (auto it = matches; it.hasNext();) {
            const auto m = it.next();
            labels << (labelOf(m).isEmpty() ? QStringLiteral("-") : labelOf(m));
        }
        return labels;
    }

    // Clicks a menu entry as the tray host would: by Event, or, as some hosts
    // do, by EventGroup (which answers with the ids it did not know).
    bool choose(const QString& label, bool asGroup = false) {
        const auto matches = layoutPattern().globalMatch(layout());
        for (auto it = matches; it.hasNext();) {
            const auto m = it.next();
            if (labelOf(m) != label) {
                continue;
            }
            const QStringList call{QStringLiteral("call"), QStringLiteral("--session"),
                                   QStringLiteral("-d"),   item(),
                                   QStringLiteral("-o"),   menuPath(),
                                   QStringLiteral("-m")};
            if (asGroup) {
                return gdbus(call +
                             QStringList{
                                 QStringLiteral("com.canonical.dbusmenu.EventGroup"),
                                 QStringLiteral("[(%1, 'clicked', <0>, uint32 0)]").arg(m.captured(1))}) ==
                       QStringLiteral("(@ai [],)");
            }
            gdbus(call + QStringList{QStringLiteral("com.canonical.dbusmenu.Event"), QStringLiteral("--"),
                                     m.captured(1), QStringLiteral("clicked"), QStringLiteral("<0>"),
                                     QStringLiteral("0")});
            return true;
        }
        return false;
    }

private:
    // One entry of GetLayout's answer: <(id, {properties}, @av [])>
    static QRegularExpression layoutPattern() {
        return QRegularExpression(QString::fromUtf8(R"(<\((\d+), \{([^}]*)\}, @av \[\]\)>)"));
    }
    static QString labelOf(const QRegularExpressionMatch& entry) {
        static const QRegularExpression label(QString::fromUtf8(R"('label': <'([^']*)'>)"));
        return label.match(entry.captured(2)).captured(1);
    }

    static QString gdbus(const QStringList& arguments) { return run(QStringLiteral("gdbus"), arguments); }

    QString menuPath() {
        const QString reply = itemProperty(QStringLiteral("Menu"));
        static const QRegularExpression pattern(QString::fromUtf8(R"(objectpath '([^']+)')"));
        return pattern.match(reply).captured(1);
    }

    QString layout() {
        return gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"), item(),
                      QStringLiteral("-o"), menuPath(), QStringLiteral("-m"),
                      QStringLiteral("com.canonical.dbusmenu.GetLayout"), QStringLiteral("--"),
                      QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("@as []")});
    }

    void itemCall(const QString& method, const QStringList& arguments) {
        gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"), item(),
                          QStringLiteral("-o"), QStringLiteral("/StatusNotifierItem"), QStringLiteral("-m"),
                          method} +
              arguments);
    }

    QTemporaryDir _dir;
    QString _log;
    QProcess _process;
};

} // namespace desktop
