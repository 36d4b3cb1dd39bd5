#pragma once

// The main screen as the program shows it: the real QML scene over a real
// AppState (its files in a temporary directory, its server the simulator),
// rendered offscreen.

#include "platform/color_scheme.h"
#include "platform/freedesktop_notifier.h"
#include "platform/keychain_credential_store.h"
#include "state/app_state.h"
#include "support/run_task.h"
#include "ui/main_screen_model.h"
#include "ui/screens.h"
#include "ui/settings_screen_model.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

// A system setting the test sets by hand: for rendering every look. (The
// portal-backed scheme is tested against a portal of its own.)
class FixedColorScheme : public SystemColorScheme {
public:
    bool isDark() const override { return dark; }
    bool isHighContrast() const override { return highContrast; }
    void set(bool value) {
        dark = value;
        Q_EMIT changed();
    }
    void setHighContrast(bool value) {
        highContrast = value;
        Q_EMIT changed();
    }
    bool dark = false;
    bool highContrast = false;
};

class ScreenFixture {
public:
    // The program's files in `subdirectory` of a temporary directory (made
    // when missing), or in that directory itself.
    ScreenFixture(const Json& config, SystemColorScheme& scheme, const QString& subdirectory = {})
        : _files(subdirectory.isEmpty() ? _dir.path() : _dir.filePath(subdirectory)) {
        QDir().mkpath(_files);
        QFile file(_files + QStringLiteral("/config.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();
        state = std::make_unique<AppState>(
            std::make_unique<KeychainCredentialStore>(QStringLiteral("tolvane-test-screens"),
                                                      QStringLiteral("api_key")),
            std::make_unique<FreedesktopNotifier>(), AppState::Options{.directory = _files});
        test_support::runTask(state->initialize());
        model = std::make_unique<MainScreenModel>(*state, scheme);
        QObject::connect(model.get(), &MainScreenModel::minimizeWanted, [this] { ++minimized; });
        QObject::connect(model.get(), &MainScreenModel::hideToTrayWanted, [this] { ++hidden; });
        settings = std::make_unique<SettingsScreenModel>(scheme);
        QObject::connect(settings.get(), &SettingsScreenModel::saveWanted,
                         [this](const AppConfig& config) { saved.push_back(config); });
        QObject::connect(settings.get(), &SettingsScreenModel::closeWanted,
                         [this] { settings->closePage(); });

        window = loadScreens(engine, *model, *settings);
        if (!window) {
            qFatal("The main screen did not load");
        }
        {
            window->show();
            (void)QTest::qWaitForWindowExposed(window);
        }
    }

    QString directory() const { return _files; }

    // By object name, through the item tree too: views' delegates have no
    // QObject parent to be found by.
    template <typename T = QQuickItem> T* find(const QString& name) const {
        if (T* found = window->findChild<T*>(name)) {
            return found;
        }
        return qobject_cast<T*>(findItem(window->contentItem(), name));
    }

    // Clicks the middle of an item.
    void click(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Lets the scene settle: what changed is laid out and drawn, and the
    // animations it started have run out. A frame is asked for; the scene
    // has settled once one came and then none for a few frame times (a
    // running animation draws one about every 16 ms). False when it is
    // still drawing at the deadline.
    [[nodiscard]] bool settle(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        // A threaded render loop (on X11) announces its frames across
        // threads: a call queued before the disconnection may still come
        // after this returns, so the count outlives it.
        struct Frames {
            int count = 0;
            QElapsedTimer since;
        };
        const auto frames = std::make_shared<Frames>();
        const QMetaObject::Connection counting =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames] {
                ++frames->count;
                frames->since.restart();
            });
        window->update();
        const bool settled = QTest::qWaitFor(
            [&] { return frames->count > 0 && frames->since.elapsed() >= quietTime; }, int(deadline.count()));
        QObject::disconnect(counting);
        return settled;
    }

    bool grab(const QString& path) {
        // The theme's colour animation runs out first.
        return settle() && window->grabWindow().save(path);
    }

private:
    static constexpr int quietTime = 50; // ms without a frame

    static QQuickItem* findItem(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    QTemporaryDir _dir;
    QString _files;

public:
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainScreenModel> model;
    std::unique_ptr<SettingsScreenModel> settings;
    std::vector<AppConfig> saved; // what the page's "Save" handed on
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    int minimized = 0;
    int hidden = 0;
};
