// Which tray the desktop has decides the application object: a
// StatusNotifierItem host (KDE, GNOME with its extension, XFCE, LXQt, ...) is
// spoken to over D-Bus and needs no widgets; only a desktop whose tray is
// XEmbed alone (trayer, stalonetray, tint2, i3bar) gets Qt's XEmbed icon, with
// Qt Widgets loaded for it. Looked at before the application object exists;
// at login, when the panel may still be starting, a desktop with neither is
// given a few seconds to show one. A desktop with neither after that gets
// the StatusNotifierItem icon, which appears when a host starts.
#include "common/logging.h"
#include "platform/desktop_application.h"
#include "platform/sni_tray_icon.h"
#include "platform/tray_icon.h"
#include "platform/widgets_tray_icon.h"

#include <QDBusConnection>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// How long a start at login waits for the session's tray to appear.
constexpr std::chrono::seconds loginTrayWait{5};

using MakeApplication = QGuiApplication* (*)(int&, char**);
using MakeTray = QObject* (*)();
MakeTray moduleTray = nullptr;

bool hasStatusNotifierHost() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (bus == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    const bool owned = dbus_bus_name_has_owner(bus, "org.kde.StatusNotifierWatcher", &error) != 0;
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return owned;
}

bool hasXEmbedTray() {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool owned = false;
    if (xcb_connection_has_error(connection) == 0) {
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr);
        if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
            free(owner); // xcb hands its replies over as malloc()ed memory
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

// The module beside the program (a build tree), else where it is installed
// (bin/../lib/<arch>/tolvane-pindrel/ under the same prefix).
void* loadWidgetsModule() {
    static constexpr const char* file = "tolvane-pindrel-widgets.so";
    std::array<char, 4096> self{};
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return nullptr;
    }
    const std::string program(self.data(), static_cast<std::size_t>(length));
    const std::string directory = program.substr(0, program.rfind('/') + 1);
    for (const std::string& path : {directory + file, directory + "../" + TOLVANE_MODULE_DIR + '/' + file}) {
        if (access(path.c_str(), R_OK) == 0) {
            return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
    }
    return nullptr;
}

} // namespace

std::unique_ptr<QGuiApplication> createApplication(int& argc, char** argv, bool atLogin) {
    bool xembed = false;
    // Whether the desktop shows a tray of either kind; `xembed` when only
    // an XEmbed one.
    const auto hasTray = [&] {
        xembed = false;
        if (hasStatusNotifierHost()) {
            return true;
        }
        xembed = hasXEmbedTray();
        return xembed;
    };
    if (!hasTray() && atLogin) {
        const auto until = std::chrono::steady_clock::now() + loginTrayWait;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (hasTray()) {
                break;
            }
        }
    }
    if (xembed) {
        if (void* module = loadWidgetsModule()) {
            const auto makeApplication =
                reinterpret_cast<MakeApplication>(dlsym(module, "tolvaneWidgetsApplication"));
            moduleTray = reinterpret_cast<MakeTray>(dlsym(module, "tolvaneWidgetsTray"));
            if (makeApplication != nullptr && moduleTray != nullptr) {
                return std::unique_ptr<QGuiApplication>(makeApplication(argc, argv));
            }
            moduleTray = nullptr;
        } else {
            const char* why = dlerror();
            std::fprintf(stderr, "Cannot load the XEmbed tray's module: %s\n",
                         why != nullptr ? why : "not found");
        }
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}

std::unique_ptr<TrayIcon> createTrayIcon() {
    if (moduleTray != nullptr) {
        TLOG(lcTray) << "The desktop's tray speaks XEmbed only: using Qt's XEmbed tray icon";
        return std::make_unique<WidgetsTrayIcon>(moduleTray());
    }
    return std::make_unique<SniTrayIcon>(QDBusConnection::sessionBus());
}
