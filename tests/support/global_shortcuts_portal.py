"""python3-dbusmock template: the XDG desktop portal's GlobalShortcuts
interface (version 1) as a desktop that offers global keys answers it.

Each call that answers through a request object (CreateSession,
BindShortcuts, ListShortcuts) makes that object at the path the caller can
work out beforehand (its bus name and handle_token), returns it, and emits
its Response right after the reply, as the portal does.

Parameters (-p '{...}'):
  trigger           the trigger_description the desktop gives each bound
                    shortcut; "" binds it without a key ("Ctrl+Shift+P")
  bind_response     BindShortcuts's response code: 0 bound, 1 declined by
                    the user, 2 failed (0)
  triggers_in_bind  whether BindShortcuts's answer names the triggers; some
                    portals leave them to ListShortcuts (true)

On com.tolvane.Test.Portal, for the test:
  Press(s id)          the user presses the shortcut: Activated for every
                       open session that bound it
  PressForeign(s id)   Activated for a session of another program
  ChangeTrigger(s)     the user gives the shortcuts another key:
                       ShortcutsChanged for every open session
  OpenSessions() -> as the sessions not closed yet
Calls are written to the log (-l) with their arguments, each shortcut asked
for as "Binding <id> description=... preferred_trigger=...", and each session
closed as "Closed <path>".
"""

import time

import dbus
from dbusmock import mockobject
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
MAIN_OBJ = "/org/freedesktop/portal/desktop"
MAIN_IFACE = "org.freedesktop.portal.GlobalShortcuts"
SYSTEM_BUS = False

REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"
TEST_IFACE = "com.tolvane.Test.Portal"


def load(mock, parameters):
    mock.trigger = parameters.get("trigger", "Ctrl+Shift+P")
    mock.bind_response = int(parameters.get("bind_response", 0))
    mock.triggers_in_bind = bool(parameters.get("triggers_in_bind", True))
    # session path -> ids of the shortcuts bound in it
    mock.sessions = {}
    mock.requests = 0
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv"))


def _caller(sender):
    return sender[1:].replace(".", "_")


def _answer(mock, sender, options, code, results):
    mock.requests += 1
    token = str(options.get("handle_token", "request%d" % mock.requests))
    path = "%s/request/%s/%s" % (MAIN_OBJ, _caller(sender), token)
    mock.AddObject(path, REQUEST_IFACE, {}, [("Close", "", "", "")])

    def respond():
        mockobject.objects[path].EmitSignal(
            REQUEST_IFACE, "Response", "ua{sv}",
            [dbus.UInt32(code), dbus.Dictionary(results, signature="sv")])
        mock.RemoveObject(path)
        return False

    GLib.idle_add(respond)
    return dbus.ObjectPath(path)


def _shortcuts(mock, ids, with_triggers):
    entries = []
    for shortcut_id in ids:
        properties = {"description": dbus.String("Show or hide the window")}
        if with_triggers:
            properties["trigger_description"] = dbus.String(mock.trigger)
        entries.append(dbus.Struct((dbus.String(shortcut_id), dbus.Dictionary(properties, signature="sv"))))
    return dbus.Array(entries, signature="(sa{sv})")


@dbus.service.method(MAIN_IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
def CreateSession(self, options, sender):
    session = "%s/session/%s/%s" % (MAIN_OBJ, _caller(sender), options["session_handle_token"])
    self.sessions[session] = []
    self.AddObject(session, SESSION_IFACE, {}, [
        ("Close", "", "",
         "objects['%s'].sessions.pop('%s', None); objects['%s'].log('Closed %s')" % (MAIN_OBJ, session, MAIN_OBJ,
                                                                                    session)),
    ])
    return _answer(self, sender, options, 0, {"session_handle": dbus.String(session)})


@dbus.service.method(MAIN_IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
def BindShortcuts(self, session, shortcuts, parent_window, options, sender):
    for shortcut_id, properties in shortcuts:
        self.log("Binding %s description=%r preferred_trigger=%r" % (
            shortcut_id, str(properties.get("description", "")), str(properties.get("preferred_trigger", ""))))
    if self.bind_response != 0 or str(session) not in self.sessions:
        return _answer(self, sender, options, self.bind_response or 2, {})
    ids = [str(shortcut_id) for shortcut_id, _ in shortcuts]
    self.sessions[str(session)] = ids
    return _answer(self, sender, options, 0, {"shortcuts": _shortcuts(self, ids, self.triggers_in_bind)})


@dbus.service.method(MAIN_IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
def ListShortcuts(self, session, options, sender):
    ids = self.sessions.get(str(session), [])
    return _answer(self, sender, options, 0, {"shortcuts": _shortcuts(self, ids, True)})


@dbus.service.method(TEST_IFACE, in_signature="s", out_signature="")
def Press(self, shortcut_id):
    for session, ids in self.sessions.items():
        if shortcut_id in ids:
            self.EmitSignal(MAIN_IFACE, "Activated", "osta{sv}",
                            [dbus.ObjectPath(session), shortcut_id, dbus.UInt64(int(time.monotonic() * 1000)),
                             dbus.Dictionary({}, signature="sv")])


@dbus.service.method(TEST_IFACE, in_signature="s", out_signature="")
def PressForeign(self, shortcut_id):
    self.EmitSignal(MAIN_IFACE, "Activated", "osta{sv}",
                    [dbus.ObjectPath(MAIN_OBJ + "/session/another_program/s1"), shortcut_id,
                     dbus.UInt64(int(time.monotonic() * 1000)), dbus.Dictionary({}, signature="sv")])


@dbus.service.method(TEST_IFACE, in_signature="s", out_signature="")
def ChangeTrigger(self, trigger):
    self.trigger = trigger
    for session, ids in self.sessions.items():
        self.EmitSignal(MAIN_IFACE, "ShortcutsChanged", "oa(sa{sv})",
                        [dbus.ObjectPath(session), _shortcuts(self, ids, True)])


@dbus.service.method(TEST_IFACE, in_signature="", out_signature="as")
def OpenSessions(self):
    return dbus.Array(list(self.sessions.keys()), signature="s")
