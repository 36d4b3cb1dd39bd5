"""python3-dbusmock template: a StatusNotifierWatcher with a host registered.

As a template its methods exist before it answers any call, so a tray icon
that registers the moment the watcher's name appears (a restarted panel) is
heard.
"""

import dbus

BUS_NAME = "org.kde.StatusNotifierWatcher"
MAIN_OBJ = "/StatusNotifierWatcher"
MAIN_IFACE = "org.kde.StatusNotifierWatcher"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        "ProtocolVersion": dbus.Int32(0),
        "IsStatusNotifierHostRegistered": dbus.Boolean(True),
        "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
    }, signature="sv"))
    mock.AddMethod(MAIN_IFACE, "RegisterStatusNotifierItem", "s", "", "")
    mock.AddMethod(MAIN_IFACE, "RegisterStatusNotifierHost", "s", "", "")
