"""What the desktop benchmarks share: the simulator, the desktop's D-Bus
services (python3-dbusmock), the real program and the bare window, and a
watcher of X windows with the server's timestamps.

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
import subprocess
import sys
import tempfile
import time
import urllib.request

import dbus
from Xlib import X, display
from Xlib.ext import damage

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
    """(PSS, RSS) of the process in KB."""
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("Pss:", "Rss:"):
                values[parts[0]] = int(parts[1])
    return values["Pss:"], values["Rss:"]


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


class Program:
    """The real program, started minimized to the tray, in a home of its own."""

    def __init__(self, binary, simulator, home=None, extra=None):
        self.home = home or tempfile.mkdtemp(prefix="tolvane-bench-home-")
        data = os.path.join(self.home, "data", "tolvane-pindrel")
        os.makedirs(data, exist_ok=True)
        config = {"threecx_ws_url": "ws://127.0.0.1:%d" % simulator.port, "my_extension": "201",
                  "api_base_url": "http://127.0.0.1:%d" % simulator.port, "api_key": API_KEY,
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


class Screen:
    """Watches top-level windows of the X server: when they are mapped (as
    this process learns it) and when their contents are first drawn after
    (the X server's time of the damage)."""

    def __init__(self):
        self.display = display.Display()
        self.display.damage_query_version()
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.clock = self.display.screen().root.create_window(
            0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        self.offset = self._calibrate()
        self.watched = {}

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
                yield self.display.next_event(), now_ms()
            left = end - time.monotonic()
            if left <= 0:
                return
            select.select([self.display.fileno()], [], [], left)

    def wait_map_and_frame(self, window_id, seconds=5.0):
        """(mapped, first frame) of a watched window, on the monotonic clock."""
        mapped = None
        for event, received in self.events(seconds):
            if event.type == X.MapNotify and event.window.id == window_id and mapped is None:
                mapped = received
            elif _is_damage(event) and event.drawable.id == window_id \
                    and mapped is not None:
                return mapped, max(mapped, self.server_to_mono(event.timestamp))
        raise RuntimeError("window 0x%x was not mapped and drawn in time (mapped: %s)" % (window_id, mapped))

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

    def wait_new_window_frame(self, width, height, seconds=10.0):
        """The first frame of a new top-level window of that size (for the
        start-up of the bare window)."""
        window_id = None
        mapped = None
        for event, received in self.events(seconds):
            if event.type == X.CreateNotify and event.width == width and event.height == height \
                    and window_id is None:
                window_id = event.window.id
                self.watch(event.window)
            elif event.type == X.MapNotify and window_id is not None and event.window.id == window_id:
                mapped = received
            elif _is_damage(event) and event.drawable.id == window_id \
                    and mapped is not None:
                return self.server_to_mono(event.timestamp)
        raise RuntimeError("no new %dx%d window was drawn in time" % (width, height))


def key(combination):
    subprocess.run(["xdotool", "key", combination], check=True)


def load():
    one, five, _ = os.getloadavg()
    return "load %.2f (1 min), %.2f (5 min), %d cores" % (one, five, os.cpu_count())
