#pragma once

// Shared by the fuzz targets: a Qt application object for the parts that
// need one, and no console output (log lines are formatted, not printed).
#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace fuzz_support {

inline void setUp() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

} // namespace fuzz_support
