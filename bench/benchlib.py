"""What the desktop benchmarks share: the simulator, the desktop's D-Bus
services (python3-dbusmock), the keyring entry, the two kinds of tray, the
real program and the bare window, and a recorder of what the X clients ask
of the X server, with the server's timestamps.

Run inside scripts/test-env.sh and scripts/desktop-session.sh (make bench
does): a private session bus, keyring and X server with a window manager.
Every time is in milliseconds of the monotonic clock, which the simulator,
this process and (after calibration) the X server share.
"""

import glob
import json
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

import dbus
from Xlib import X, display
from Xlib.ext import damage, record

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
API_KEY = "sim-key"


def now_ms():
    return time.monotonic() * 1000


def wait_for(predicate, seconds=10.0, step=0.01):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def summary(values):
    return statistics.median(values), percentile(values, 0.95)


def wall_to_mono(wall_seconds):
    """A wall-clock time (as python3-dbusmock logs it) on the monotonic clock."""
    return (wall_seconds - (time.time() - time.monotonic())) * 1000


def cpu_ns(pid):
    """CPU time of every thread of the process so far, in nanoseconds."""
    total = 0
    for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def memory_kb(pid):
    """{"Pss", "Rss", "Anonymous"} of the process in KB."""
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("Pss:", "Rss:", "Anonymous:"):
                values[parts[0][:-1]] = int(parts[1])
    return values


def context_switches(pid):
    """Voluntary and involuntary context switches of every thread so far."""
    total = 0
    for path in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def idle_activity(pid, seconds=10.0):
    """(CPU ms, context switches) of the process over `seconds` left alone."""
    cpu, switches = cpu_ns(pid), context_switches(pid)
    time.sleep(seconds)
    return (cpu_ns(pid) - cpu) / 1e6, context_switches(pid) - switches


class Simulator:
    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools/tolvane_simulator.py"), "--port", "0",
             "--api-key", API_KEY],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.port = int(line.rsplit(":", 1)[1])

    def control(self, action, payload=None):
        request = urllib.request.Request(
            "http://127.0.0.1:%d/_control/%s" % (self.port, action),
            data=json.dumps(payload or {}).encode(), method="POST",
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())

    def ring(self, number, name="Margaret Chen"):
        """Rings extension 201; the send's time."""
        answer = self.control("push", {"event": {
            "type": "incoming_call", "call_id": "bench-" + number, "extension": "201",
            "caller_number": number, "caller_name": name}})
        return answer["sent_ms"]

    def clients(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/_control/state" % self.port, timeout=10) as a:
            return json.loads(a.read())["clients"]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def caller(i):
    """A distinct number for every i; the simulator knows them all (by their
    last nine digits) as its first sample customer, so each popup is full."""
    return "00%05d412345678" % i


class MockService:
    """A python3-dbusmock object on the session bus that logs its calls."""

    def __init__(self, arguments, name):
        self.dir = tempfile.mkdtemp(prefix="tolvane-bench-")
        self.log = os.path.join(self.dir, "calls.log")
        self.process = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--session", "-l", self.log] + arguments,
            stdout=subprocess.DEVNULL)
        bus = dbus.SessionBus()
        if not wait_for(lambda: bus.name_has_owner(name), 10):
            raise RuntimeError("%s did not appear on the bus" % name)

    def calls(self, method):
        """Monotonic times of the logged calls of a method, in order."""
        times = []
        try:
            with open(self.log) as f:
                for line in f:
                    stamp, _, rest = line.partition(" ")
                    if rest.startswith(method + " "):
                        times.append(wall_to_mono(float(stamp)))
        except OSError:
            pass
        return times

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def notification_daemon():
    return MockService(["-t", "notification_daemon"], "org.freedesktop.Notifications")


def tray_host():
    watcher = "org.kde.StatusNotifierWatcher"
    service = MockService([watcher, "/StatusNotifierWatcher", watcher], watcher)
    mock = dbus.Interface(dbus.SessionBus().get_object(watcher, "/StatusNotifierWatcher"),
                          "org.freedesktop.DBus.Mock")
    mock.AddProperty(watcher, "ProtocolVersion", dbus.Int32(0))
    mock.AddProperty(watcher, "IsStatusNotifierHostRegistered", True)
    mock.AddProperty(watcher, "RegisteredStatusNotifierItems", dbus.Array([], signature="s"))
    mock.AddMethod(watcher, "RegisterStatusNotifierItem", "s", "", "")
    mock.AddMethod(watcher, "RegisterStatusNotifierHost", "s", "", "")
    return service


class XEmbedTray:
    """An XEmbed-only system tray (trayer): no StatusNotifierWatcher."""

    def __init__(self, screen):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "24", "--SetDockType", "true"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        selection = screen.display.intern_atom("_NET_SYSTEM_TRAY_S0")
        owner = wait_for(lambda: screen.display.get_selection_owner(selection) or None, 10)
        if not owner:
            raise RuntimeError("trayer did not take the tray's selection")
        # Windows of the tray's X client: the sockets icons are docked into.
        self.client = screen.client_of(owner.id)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def store_api_key(key):
    """Writes the API key to the keyring of the session bus (the Secret
    Service) where the program's credential store (QtKeychain over libsecret)
    looks it up: service "Tolvane Pindrel", key "api_key"."""
    bus = dbus.SessionBus()
    name = "org.freedesktop.secrets"
    service = dbus.Interface(bus.get_object(name, "/org/freedesktop/secrets"),
                             "org.freedesktop.Secret.Service")
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
    collection = service.ReadAlias("default")
    if collection == "/":
        raise RuntimeError("the keyring has no default collection")
    items = dbus.Interface(bus.get_object(name, collection), "org.freedesktop.Secret.Collection")
    attributes = dbus.Dictionary({"user": "api_key", "server": "Tolvane Pindrel", "type": "plaintext",
                                  "xdg:schema": "org.qt.keychain"}, signature="ss")
    properties = {"org.freedesktop.Secret.Item.Label": "Tolvane Pindrel/api_key",
                  "org.freedesktop.Secret.Item.Attributes": attributes}
    secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(key.encode()), "text/plain"),
                         signature="oayays")
    _, prompt = items.CreateItem(properties, secret, True)
    if prompt != "/":
        raise RuntimeError("the keyring asked for a prompt")
    found, _ = service.SearchItems(dbus.Dictionary({"user": "api_key", "server": "Tolvane Pindrel"},
                                                   signature="ss"))
    if not found:
        raise RuntimeError("the API key is not in the keyring")


class Program:
    """The real program, started minimized to the tray, in a home of its own,
    its API key in the keyring (store_api_key), not in its config.json."""

    def __init__(self, binary, simulator, home=None, extra=None):
        self.home = home or tempfile.mkdtemp(prefix="tolvane-bench-home-")
        data = os.path.join(self.home, "data", "tolvane-pindrel")
        os.makedirs(data, exist_ok=True)
        config = {"threecx_ws_url": "ws://127.0.0.1:%d" % simulator.port, "my_extension": "201",
                  "api_base_url": "http://127.0.0.1:%d" % simulator.port,
                  "call_alert_mode": "both", "popup_duration_seconds": 0}
        config.update(extra or {})
        config_path = os.path.join(data, "config.json")
        if not os.path.exists(config_path):
            with open(config_path, "w") as f:
                json.dump(config, f)
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"))
        env.pop("QT_QPA_PLATFORM", None)
        self.started = now_ms()
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.pid = self.process.pid

    def stop(self, remove_home=True):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if remove_home:
            shutil.rmtree(self.home, ignore_errors=True)


class BareWindow:
    def __init__(self, binary, controls=False, at_start=False):
        arguments = [binary] + (["--controls"] if controls else []) + (["--at-start"] if at_start else [])
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        self.started = now_ms()
        self.process = subprocess.Popen(arguments, env=env, stdin=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.pid = self.process.pid

    def send(self, word):
        self.process.stdin.write((word + "\n").encode())
        self.process.stdin.flush()
        return now_ms()

    def stop(self):
        try:
            self.send("quit")
        except BrokenPipeError:
            pass
        self.process.wait(10)


def _is_damage(event):
    # python-xlib registers a copy of the extension's event class.
    return type(event).__name__ == "DamageNotify"


def pixels_digest(data):
    """CRC of 32-bit pixels with their unused fourth byte left out (a client
    may send it as 0xff, GetImage gives it back as 0)."""
    pixels = bytearray(data)
    pixels[3::4] = bytes(len(pixels) // 4)
    return zlib.crc32(pixels)


class Entry:
    """One request or delivered event the X server recorded: `time` in the
    server's milliseconds, `client` the resource base of the X client that
    sent the request (or was sent the event)."""

    __slots__ = ("time", "client", "kind", "window", "parent", "rect", "opcode", "digest")

    def __init__(self, time, client, kind, window, parent=None, rect=None, opcode=None, digest=None):
        self.time, self.client, self.kind, self.window = time, client, kind, window
        self.parent, self.rect, self.opcode, self.digest = parent, rect, opcode, digest

    def __repr__(self):
        return "%s 0x%x%s%s%s" % (self.kind, self.window, (" from 0x%x" if self.opcode == "CopyArea" else
                                                           " in 0x%x") % self.parent if self.parent else "",
                                  " %d,%d %dx%d" % self.rect if self.rect else "",
                                  " crc %08x" % self.digest if self.digest is not None else "")


# Core requests and events the recorder keeps.
_REPARENT_WINDOW, _MAP_WINDOW, _CONFIGURE_WINDOW, _COPY_AREA, _PUT_IMAGE = 7, 8, 12, 62, 72
_SHM_PUT_IMAGE = 3  # MIT-SHM's minor opcode
_EXPOSE, _MAP_NOTIFY, _REPARENT_NOTIFY = 12, 19, 21
# Core requests a client waits on the X server's reply for (a round trip):
# the ones a window's way to the screen may ask, by opcode.
ROUND_TRIPS = {3: "GetWindowAttributes", 14: "GetGeometry", 15: "QueryTree", 16: "InternAtom",
               17: "GetAtomName", 20: "GetProperty", 38: "QueryPointer", 40: "TranslateCoordinates",
               43: "GetInputFocus"}


class Mark:
    """A point in the record: a position in its entries and a server time."""

    def __init__(self, position, time):
        self.position, self.time = position, time


class Recorder:
    """The X server's own record (RECORD extension) of every client's
    requests that put contents into a window (PutImage, MIT-SHM's
    ShmPutImage, CopyArea), map, move or reparent one, and of the Expose and
    MapNotify events it delivers: what the program itself draws, told apart
    from what the server does on its own (a window's background uncovered,
    which DAMAGE reports too), with the time the server handled each; and of
    the requests a client waits on a reply for (ROUND_TRIPS)."""

    def __init__(self):
        self._display = display.Display()
        self._control = display.Display()
        shm = self._control.query_extension("MIT-SHM")
        self._shm = shm.major_opcode if shm else 0
        none = dict(core_requests=(0, 0), core_replies=(0, 0), ext_requests=(0, 0, 0, 0),
                    ext_replies=(0, 0, 0, 0), delivered_events=(0, 0), device_events=(0, 0),
                    errors=(0, 0), client_started=False, client_died=False)
        ranges = [dict(none, core_requests=(_REPARENT_WINDOW, _CONFIGURE_WINDOW),
                       delivered_events=(_EXPOSE, _EXPOSE)),
                  dict(none, core_requests=(_COPY_AREA, _COPY_AREA),
                       delivered_events=(_MAP_NOTIFY, _REPARENT_NOTIFY)),
                  dict(none, core_requests=(_PUT_IMAGE, _PUT_IMAGE))]
        if self._shm:
            ranges.append(dict(none, ext_requests=(self._shm, self._shm, _SHM_PUT_IMAGE, _SHM_PUT_IMAGE)))
        ranges += [dict(none, core_requests=(low, high)) for low, high in ((3, 3), (14, 17), (20, 20), (38, 38),
                                                                           (40, 40), (43, 43))]
        self._context = self._display.record_create_context(
            record.FromServerTime | record.FromClientTime, [record.AllClients], ranges)
        # An unmapped window of ours that a mark moves: the record of that
        # move separates what came before from what came after.
        self._marker = self._control.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self._marks = 0
        self.entries = []
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            self._display.record_enable_context(self._context, self._take)
        except Exception:  # the connection closed at the end
            pass

    def _take(self, reply):
        if reply.category not in (record.FromClient, record.FromServer):
            return
        # A reply carries all the elements recorded since the last one; with
        # FromClientTime (requests) and FromServerTime (events) each element
        # is preceded by the server's time when it was recorded.
        flag = record.FromClientTime if reply.category == record.FromClient else record.FromServerTime
        data, when, pos, entries = reply.data, reply.server_time, 0, []
        while pos < len(data):
            if reply.element_header & flag:
                when = struct.unpack_from("<I", data, pos)[0]
                pos += 4
            if reply.category == record.FromClient:
                length = struct.unpack_from("<H", data, pos + 2)[0] * 4
                if length == 0:  # BIG-REQUESTS
                    length = struct.unpack_from("<I", data, pos + 4)[0] * 4
                entry = self._request(data[pos:pos + length], when, reply.id_base)
                pos += max(length, 4)
            else:
                entry = self._event(data[pos:pos + 32], when, reply.id_base)
                pos += 32
            if entry:
                entries.append(entry)
        if entries:
            with self._changed:
                self.entries.extend(entries)
                self._changed.notify_all()

    def _request(self, r, when, client):
        opcode = r[0]
        if opcode == _PUT_IMAGE:
            offset = 8 if struct.unpack_from("<H", r, 2)[0] == 0 else 4  # BIG-REQUESTS
            w, h, x, y = struct.unpack_from("<HHhh", r, offset + 8)
            # The pixels travel in the request (not so with MIT-SHM): a
            # digest tells the same image drawn again from a new one.
            start = offset + 20
            return Entry(when, client, "put", struct.unpack_from("<I", r, offset)[0], rect=(x, y, w, h),
                         opcode="PutImage", digest=pixels_digest(r[start:]))
        if opcode == self._shm and r[1] == _SHM_PUT_IMAGE:
            w, h, x, y = struct.unpack_from("<HHhh", r, 20)
            return Entry(when, client, "put", struct.unpack_from("<I", r, 4)[0], rect=(x, y, w, h),
                         opcode="ShmPutImage")
        if opcode == _COPY_AREA:
            x, y, w, h = struct.unpack_from("<hhHH", r, 20)
            source, target = struct.unpack_from("<II", r, 4)
            return Entry(when, client, "put", target, parent=source, rect=(x, y, w, h), opcode="CopyArea")
        if opcode == _MAP_WINDOW:
            return Entry(when, client, "map", struct.unpack_from("<I", r, 4)[0])
        if opcode in ROUND_TRIPS:
            return Entry(when, client, "round trip", 0, opcode=ROUND_TRIPS[opcode])
        if opcode == _REPARENT_WINDOW:
            window, parent = struct.unpack_from("<II", r, 4)
            return Entry(when, client, "reparent", window, parent=parent)
        if opcode == _CONFIGURE_WINDOW:
            window, mask = struct.unpack_from("<IH", r, 4)
            x = struct.unpack_from("<i", r, 12)[0] if mask & 1 and len(r) >= 16 else None
            return Entry(when, client, "configure", window, rect=None if x is None else (x, 0, 0, 0))
        return None

    def _event(self, e, when, client):
        kind = e[0] & 0x7f
        if kind == _EXPOSE:
            x, y, w, h = struct.unpack_from("<HHHH", e, 8)
            return Entry(when, client, "expose", struct.unpack_from("<I", e, 4)[0], rect=(x, y, w, h))
        if kind == _MAP_NOTIFY:
            event_window, window = struct.unpack_from("<II", e, 4)
            return Entry(when, client, "mapnotify", window) if event_window == window else None
        if kind == _REPARENT_NOTIFY:
            event_window, window, parent = struct.unpack_from("<III", e, 4)
            return Entry(when, client, "reparentnotify", window, parent=parent) \
                if event_window == window else None
        return None

    def mark(self):
        """A point in the record: the entries recorded from then on (the
        X server's time of a recorded request of our own). The record comes
        on a connection of its own, and late: a client's entries can come
        after ours though the server handled them before."""
        self._marks += 1
        with self._changed:
            position = len(self.entries)
        self._marker.configure(x=self._marks % 1000)
        self._control.flush()
        marker = self._marker.id
        entry, _ = self.wait(lambda e: e.kind == "configure" and e.window == marker, position, 10)
        if entry is None:
            raise RuntimeError("the X server's record did not come")
        return Mark(position, entry.time)

    def wait(self, predicate, start=0, seconds=5.0):
        """The first entry from `start` (a position, or a Mark) on for which
        predicate(entry) holds, waiting for it up to `seconds`; and the
        position after it."""
        end = time.monotonic() + seconds
        position, since = (start.position, start.time) if isinstance(start, Mark) else (start, None)
        with self._changed:
            while True:
                while position < len(self.entries):
                    entry = self.entries[position]
                    position += 1
                    if (since is None or entry.time >= since) and predicate(entry):
                        return entry, position
                left = end - time.monotonic()
                if left <= 0:
                    return None, position
                self._changed.wait(left)

    def since(self, start):
        position, since = (start.position, start.time) if isinstance(start, Mark) else (start, None)
        with self._changed:
            return [e for e in self.entries[position:] if since is None or e.time >= since]

    def stop(self):
        self._control.record_disable_context(self._context)
        self._control.flush()
        self._thread.join(2)


class Screen:
    """Watches top-level windows of the X server, with the recorder's
    account of who drew what into them and when."""

    def __init__(self):
        self.display = display.Display()
        self.display.damage_query_version()
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.clock = self.display.screen().root.create_window(
            0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        self.offset = self._calibrate()
        self.watched = {}
        self.damage = []  # (server time, window, rect) of every DamageNotify
        self.recorder = Recorder()
        self._mask = self.display.display.info.resource_id_mask

    def client_of(self, window_id):
        """The resource base of the X client that made the window."""
        return window_id & ~self._mask

    def _calibrate(self):
        """X server time minus monotonic time, from the closest of a few
        round trips."""
        atom = self.display.intern_atom("_TOLVANE_BENCH_CLOCK")
        best = None
        for _ in range(20):
            before = now_ms()
            self.clock.change_property(atom, atom, 8, b"x")
            self.display.flush()
            while True:
                event = self.display.next_event()
                if event.type == X.PropertyNotify and event.window == self.clock:
                    break
            after = now_ms()
            candidate = (after - before, event.time - (before + after) / 2)
            if best is None or candidate[0] < best[0]:
                best = candidate
        return best[1]

    def server_to_mono(self, server_ms):
        value = server_ms - self.offset
        # The server's clock is 32 bits of milliseconds.
        while value < now_ms() - 2 ** 31:
            value += 2 ** 32
        return value

    def watch(self, window):
        window.change_attributes(event_mask=X.StructureNotifyMask)
        window.damage_create(damage.DamageReportRawRectangles)
        self.watched[window.id] = window
        self.display.flush()

    def find(self, instance, width):
        """The top-level client window of a class and width."""
        def walk(window):
            try:
                cls = window.get_wm_class()
                geometry = window.get_geometry()
            except Exception:
                return None
            if cls and cls[0] == instance and geometry.width == width:
                return window
            for child in window.query_tree().children:
                found = walk(child)
                if found:
                    return found
            return None
        return walk(self.root)

    def events(self, seconds):
        """Yields (event, monotonic receipt time) for up to `seconds`."""
        end = time.monotonic() + seconds
        while True:
            while self.display.pending_events():
                event = self.display.next_event()
                if _is_damage(event):
                    area = event.area
                    self.damage.append((event.timestamp, event.drawable.id,
                                        (area.x, area.y, area.width, area.height)))
                yield event, now_ms()
            left = end - time.monotonic()
            if left <= 0:
                return
            select.select([self.display.fileno()], [], [], left)

    def first_image(self, window_id, start, seconds=10.0):
        """Times (on the monotonic clock) of the way to the window's first
        image after `start` (a recorder mark), each as the X server handled
        it: its owner's MapWindow, the MapNotify, the first Expose sent to its
        owner and the owner's first PutImage/ShmPutImage/CopyArea into it.
        Server-side painting (the background of an uncovered area) is no
        request of the client, so it is not taken for an image."""
        owner = self.client_of(window_id)
        recorder = self.recorder
        mapped, position = recorder.wait(
            lambda e: e.kind == "map" and e.window == window_id and e.client == owner, start, seconds)
        if mapped is None:
            raise RuntimeError("window 0x%x was not mapped in time" % window_id)
        after = Mark(position, mapped.time)
        image, _ = recorder.wait(
            lambda e: e.kind == "put" and e.window == window_id and e.client == owner, after, seconds)
        if image is None:
            seen = [e for e in recorder.since(start) if e.window == window_id]
            raise RuntimeError("window 0x%x was mapped but not drawn in time: %r" % (window_id, seen))
        steps = {"map request": mapped.time, "image": image.time}
        # The owner's round trips from the trigger (the mark) to the image.
        waits = {}
        for entry in recorder.since(start):
            if entry.time > image.time:
                break
            if entry.kind == "round trip" and entry.client == owner:
                waits[entry.opcode] = waits.get(entry.opcode, 0) + 1
        for entry in recorder.since(after):
            if entry.time > image.time:
                break
            if entry.kind == "mapnotify" and entry.window == window_id:
                steps.setdefault("mapped", entry.time)
            elif entry.kind == "expose" and entry.window == window_id and entry.client == owner:
                steps.setdefault("expose", entry.time)
            elif entry.kind == "configure" and entry.window == window_id and entry.client == owner:
                steps.setdefault("first move", entry.time)
        result = {name: self.server_to_mono(value) for name, value in steps.items()}
        result["image entry"] = image
        result["round trips"] = waits
        return result

    def wait_unmap(self, window_id, seconds=5.0):
        for event, _ in self.events(seconds):
            if event.type == X.UnmapNotify and event.window.id == window_id:
                return
        raise RuntimeError("window 0x%x was not unmapped in time" % window_id)

    def drain(self):
        """Forgets every event so far (of windows that may be gone)."""
        self.display.sync()
        for _ in self.events(0):
            pass

    def wait_new_window_image(self, width, height, start, seconds=10.0):
        """The first image a new top-level window of that size was drawn
        with by its client (for the start-up of the bare window): its
        recorded PutImage/ShmPutImage, or else the first damage to the whole
        window (times marked "from damage"). The server's record can lose a
        client after its first MIT-SHM attach with a file descriptor (seen
        on Xvfb in one start of four: no request of it is recorded after);
        a bare window shown at start has no slide and no background of its
        own, so its first damage is its first image (the traces with
        BENCH_TRACE have them at the same millisecond)."""
        window_id = None
        for event, _ in self.events(seconds):
            if event.type == X.CreateNotify and event.width == width and event.height == height:
                window_id = event.window.id
                self.watch(event.window)
                break
        if window_id is None:
            raise RuntimeError("no new %dx%d window in time" % (width, height))
        owner = self.client_of(window_id)
        drawn = lambda e: e.kind == "put" and e.window == window_id and e.client == owner  # noqa: E731
        damaged = None
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for event, _ in self.events(0.02):
                if damaged is None and _is_damage(event) and event.drawable.id == window_id \
                        and (event.area.width, event.area.height) == (width, height):
                    damaged = event.timestamp
                    end = min(end, time.monotonic() + 0.3)  # time for the record to come
            image, _ = self.recorder.wait(drawn, start, 0)
            if image is not None:
                return {"image": self.server_to_mono(image.time), "image entry": image}
        if damaged is None:
            raise RuntimeError("window 0x%x was not drawn in time" % window_id)
        return {"image": self.server_to_mono(damaged), "from damage": True}

    def docked_icon(self, tray, start, seconds=15.0):
        """When a window with _XEMBED_INFO was first shown inside an XEmbed
        tray (reparented into a window of the tray's client, and mapped),
        as the X server handled it."""
        info = self.display.intern_atom("_XEMBED_INFO")
        position = start.position
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            reparent, position = self.recorder.wait(
                lambda e: e.kind == "reparent" and self.client_of(e.parent) == tray.client,
                Mark(position, start.time), max(0.0, left))
            if reparent is None:
                raise RuntimeError("no icon was docked into the tray in time")
            window = self.display.create_resource_object("window", reparent.window)
            try:
                if window.get_full_property(info, X.AnyPropertyType) is None:
                    continue
            except Exception:
                continue
            was_mapped = any(e.kind == "map" and e.window == reparent.window and e.time <= reparent.time
                             for e in self.recorder.since(start))
            if was_mapped:  # reparenting a mapped window maps it again
                return self.server_to_mono(reparent.time)
            shown, _ = self.recorder.wait(lambda e: e.kind == "map" and e.window == reparent.window,
                                          Mark(position, reparent.time), max(0.0, end - time.monotonic()))
            if shown is None:
                raise RuntimeError("the docked icon was not mapped in time")
            return self.server_to_mono(shown.time)

    def stop(self):
        self.recorder.stop()


def key(combination):
    subprocess.run(["xdotool", "key", combination], check=True)


def load():
    one, five, _ = os.getloadavg()
    return "load %.2f (1 min), %.2f (5 min), %d cores" % (one, five, os.cpu_count())
