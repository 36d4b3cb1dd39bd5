// The yardstick of the benchmarks: the plainest Qt Quick window that could
// stand in for the popup — 380 × 640, frameless, at the right edge, shown
// without taking the focus, drawn by the software scene graph like the
// program's. With --controls its scene imports Qt Quick Controls too.
//
// Driven through standard input, one word a line: "show" (a new text, then
// shown), "hide", "quit". With --at-start the window is shown at once (the
// start-up figure); otherwise it waits hidden for the first "show".
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

const char* plainScene = R"(
import QtQuick
Rectangle {
    color: "#f5f5f5"
    property alias text: title.text
    Column {
        x: 16; y: 16; spacing: 8
        Text { id: title; font.pixelSize: 20; font.bold: true }
        Text { text: "Customer since 2019 · 7 orders"; font.pixelSize: 13 }
        Rectangle { width: 348; height: 1; color: "#cccccc" }
        Repeater { model: 5; Text { text: "Order " + (1040 + index) + " · shipped"; font.pixelSize: 13 } }
    }
}
)";

const char* controlsScene = R"(
import QtQuick
import QtQuick.Controls
Pane {
    property alias text: title.text
    Column {
        spacing: 8
        Label { id: title; font.pixelSize: 20; font.bold: true }
        Label { text: "Customer since 2019 · 7 orders" }
        Repeater { model: 5; Label { text: "Order " + (1040 + index) + " · shipped" } }
        Button { text: "Add name" }
    }
}
)";

} // namespace

int main(int argc, char** argv) {
    bool controls = false;
    bool atStart = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        controls = controls || arg == "--controls";
        atStart = atStart || arg == "--at-start";
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(controls ? controlsScene : plainScene, QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* root = qobject_cast<QQuickItem*>(object.get());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }

    QQuickWindow window;
    window.setTitle(QStringLiteral("bare-window"));
    window.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    window.setGeometry(1200, 60, 380, 640);
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(380, 640));

    int shown = 0;
    auto show = [&] {
        root->setProperty("text", QStringLiteral("Caller %1").arg(++shown));
        window.show();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QGuiApplication::quit();
            return;
        }
        for (const QByteArray& word : QByteArray(buffer, int(n)).split('\n')) {
            if (word == "show") {
                show();
            } else if (word == "hide") {
                window.hide();
            } else if (word == "quit") {
                QGuiApplication::quit();
            }
        }
    });
    if (atStart) {
        show();
    }
    return QGuiApplication::exec();
}
