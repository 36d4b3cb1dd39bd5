#!/usr/bin/python3
"""How fast a ringing call reaches the user, how fast the program starts and
how much it holds, beside a bare Qt Quick window, with the ratios it aims at.

The real program (the build's tolvane-pindrel, its API key in the keyring)
runs on the private X server against the simulator, minimized to the tray
with the link up: once beside a StatusNotifierItem host (python3-dbusmock's
watcher), once beside an XEmbed-only tray (trayer, no watcher). Each time it
is rung N times (30 by default), each time by a number it has not seen, and
put away with its hotkey in between. For each ring: the simulator's send →
the Notify call on D-Bus, → the program's MapWindow, → the window's
MapNotify, → the first Expose the program is sent, → the first image the
program puts into the window (PutImage, ShmPutImage or CopyArea as the X
server's RECORD extension saw the request), and the requests it waited on
the X server's reply for on that way (round trips). After each ring the bare
window (bench/bare_window) is shown once the same way, from a word on its
standard input: show → its first image, measured between the program's
rings, under the same load. Also the CPU per call (with the slide, and with
the window left out: alert mode `notification`, beside the same tray), the
start-up (exec → tray ready: the icon registered with the watcher, or docked
into trayer; exec → first image for the bare window, warm) and, through
bench_memory, the memory and idle activity. The ratios to the bare window
are given for the medians and for the p95. With BENCH_UI_THREAD=1 (and perf
installed) the program's UI thread is sampled during the rings: the CPU it
spends from the ring to its MapWindow and from there to the first image.

Usage: bench_ring.py BUILD_DIR [N [CALLERS]]   (inside test-env.sh and desktop-session.sh)
"""

import bisect
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402
import bench_memory  # noqa: E402

STEPS = ("map request", "first move", "mapped", "expose", "image")
TRACE = int(os.environ.get("BENCH_TRACE", "0"))
UI_THREAD = os.environ.get("BENCH_UI_THREAD") == "1"


class UiThread:
    """perf sampling the program's UI thread (its main thread) 10,000 times a
    second of its CPU time, on the monotonic clock: how much CPU it spent
    between two times (BENCH_UI_THREAD=1; needs perf)."""

    HZ = 10000

    def __init__(self, pid):
        self.dir = tempfile.mkdtemp(prefix="tolvane-bench-perf-")
        self.data = os.path.join(self.dir, "perf.data")
        self.process = subprocess.Popen(
            ["perf", "record", "-q", "-e", "cpu-clock", "-F", str(self.HZ), "-k", "monotonic",
             "-t", str(pid), "-o", self.data], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.samples = []
        time.sleep(0.5)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(30)
        out = subprocess.run(["perf", "script", "-i", self.data, "-F", "time"], capture_output=True,
                             text=True).stdout
        self.samples = sorted(float(word.rstrip(":")) * 1000 for word in out.split())
        shutil.rmtree(self.dir, ignore_errors=True)

    def busy(self, start, end):
        """CPU ms between two monotonic times."""
        return (bisect.bisect(self.samples, end) - bisect.bisect(self.samples, start)) * 1000 / self.HZ


class Tray:
    """The desktop's tray of one kind, and how to tell the program's icon
    is in it."""

    def __init__(self, kind, screen):
        self.kind = kind
        self.screen = screen
        self.host = b.tray_host() if kind == "sni" else b.XEmbedTray(screen)

    def mark(self):
        if self.kind == "sni":
            return len(self.host.calls("RegisterStatusNotifierItem"))
        return self.screen.recorder.mark()

    def ready(self, mark):
        """When the icon the program made after `mark` was in the tray."""
        if self.kind == "sni":
            calls = b.wait_for(lambda: self.host.calls("RegisterStatusNotifierItem")[mark:], 15)
            if not calls:
                raise RuntimeError("the program's tray icon did not register")
            return calls[0]
        return self.screen.docked_icon(self.host, mark)

    def stop(self):
        self.host.stop()


def trace(screen, window, start, sent, steps):
    """Every recorded request and event of the window and each damage the
    X server reported, from the trigger to the first image, and the window's
    pixels read back once shown (BENCH_TRACE=N: the first N rings). With
    QT_XCB_NO_MITSHM=1 in the environment the images travel in PutImage
    requests, and their digest can be matched with the pixels read back."""
    window_id = window.id
    image = steps["image entry"]
    geometry = window.get_geometry()
    shown = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
    print("  pixels read back once shown: crc %08x (first image: %s)" % (
        b.pixels_digest(shown.data), "crc %08x" % image.digest if image.digest is not None else "no pixels recorded"))
    print("  trace of window 0x%x (ms after the trigger; client 0x%x)" % (window_id, screen.client_of(window_id)))
    end = steps["image"] + 3
    rows = []
    sources = set()
    for entry in screen.recorder.since(start):
        at = screen.server_to_mono(entry.time)
        if entry.opcode == "CopyArea" and entry.window == window_id:
            sources.add(entry.parent)
    for entry in screen.recorder.since(start):
        at = screen.server_to_mono(entry.time)
        # The window's own entries, and the images put into the pixmaps it
        # is copied from (Qt without MIT-SHM).
        if (entry.window == window_id or entry.kind == "put" and entry.window in sources) and at <= end:
            who = "own" if entry.client == screen.client_of(window_id) else "0x%x" % entry.client
            rows.append((at, "%-8s %-8s %r" % (who, entry.opcode or "", entry)))
            if entry is image:
                break
    for when, drawable, rect in screen.damage:
        at = screen.server_to_mono(when)
        if drawable == window_id and sent - 1 <= at <= end:
            rows.append((at, "%-8s %-8s damage %d,%d %dx%d" % (("server", "") + rect)))
    for at, text in sorted(rows, key=lambda row: row[0]):
        print("    %7.1f  %s" % (at - sent, text))


def put_away(screen, window_id):
    """The popup away with the program's hotkey; pressed again if the window
    stays (a key event lost on a loaded machine)."""
    for _ in range(3):
        b.key("ctrl+shift+p")
        try:
            screen.wait_unmap(window_id)
            return
        except RuntimeError:
            pass
    raise RuntimeError("the popup did not go away with its hotkey")


def ring_figures(screen, simulator, notifications, binary, bare_binary, rings):
    """The program rung `rings` times and, after each ring, the bare window
    shown once: both measured in the same minutes, under the same load."""
    program = b.Program(binary, simulator)
    bare = b.BareWindow(bare_binary)
    try:
        if not b.wait_for(lambda: simulator.clients() == 1, 15):
            raise RuntimeError("the program did not connect (is the API key read from the keyring?)")
        # A first call makes the window; it is not counted. Nor is the bare
        # window's first show.
        simulator.ring(b.caller(0))
        window = b.wait_for(lambda: screen.find("tolvane-pindrel", 380), 10)
        if window is None:
            raise RuntimeError("the program's window did not appear")
        screen.watch(window)
        time.sleep(0.6)
        put_away(screen, window.id)
        bare.send("show")
        bare_window = b.wait_for(lambda: screen.find("bare_window", 380), 10)
        if bare_window is None:
            raise RuntimeError("the bare window did not appear")
        screen.watch(bare_window)
        time.sleep(0.3)
        bare.send("hide")
        screen.wait_unmap(bare_window.id)
        time.sleep(0.3)

        steps = {name: [] for name in STEPS}
        bare_steps = {name: [] for name in STEPS}
        waits, bare_waits = [], []
        to_notify = []
        cpu = 0
        ui_thread = UiThread(program.pid) if UI_THREAD else None
        windows = []
        for i in range(1, rings + 1):
            notified = len(notifications.calls("Notify"))
            screen.drain()
            del screen.damage[:]
            cpu_before = b.cpu_ns(program.pid)
            start = screen.recorder.mark()
            sent = simulator.ring(b.caller(i))
            times = screen.first_image(window.id, start)
            for name in STEPS:
                if name in times:
                    steps[name].append(times[name] - sent)
            waits.append(times["round trips"])
            windows.append((sent, times["map request"], times["image"]))
            calls = b.wait_for(lambda: notifications.calls("Notify")[notified:], 5)
            to_notify.append(calls[0] - sent)
            time.sleep(0.35)  # the slide in (15 × 13 ms) and a moment shown
            if i <= TRACE:
                screen.drain()
                trace(screen, window, start, sent, times)
            put_away(screen, window.id)
            cpu += b.cpu_ns(program.pid) - cpu_before
            time.sleep(0.1)

            # The bare window, shown the same way between two rings.
            screen.drain()
            del screen.damage[:]
            start = screen.recorder.mark()
            sent = bare.send("show")
            times = screen.first_image(bare_window.id, start)
            for name in STEPS:
                if name in times:
                    bare_steps[name].append(times[name] - sent)
            bare_waits.append(times["round trips"])
            time.sleep(0.2)
            if i <= TRACE:
                screen.drain()
                trace(screen, bare_window, start, sent, times)
            bare.send("hide")
            screen.wait_unmap(bare_window.id)
            time.sleep(0.1)
        figures = {"to notify": to_notify, "steps": steps, "cpu": cpu / 1e6 / rings, "round trips": waits,
                   "bare steps": bare_steps, "bare round trips": bare_waits}
        if ui_thread:
            ui_thread.stop()
            figures["ui thread to map"] = [ui_thread.busy(s, m) for s, m, _ in windows]
            figures["ui thread map to image"] = [ui_thread.busy(m, i) for _, m, i in windows]
        return figures
    finally:
        bare.stop()
        program.stop()
        b.wait_for(lambda: simulator.clients() == 0, 5)


def handling_cpu(screen, simulator, binary, rings):
    """CPU per call with the window left out (alert mode `notification`,
    the program in the tray beside it): the event, the context fetch, the
    history, the notification and the screen's refresh."""
    program = b.Program(binary, simulator, extra={"call_alert_mode": "notification"})
    try:
        if not b.wait_for(lambda: simulator.clients() == 1, 15):
            raise RuntimeError("the program did not connect")
        simulator.ring(b.caller(0))
        time.sleep(0.5)
        before = b.cpu_ns(program.pid)
        for i in range(1, rings + 1):
            simulator.ring(b.caller(500 + i))
            time.sleep(0.3)
        cpu = (b.cpu_ns(program.pid) - before) / 1e6 / rings
        # Without a tray to start in, the window would be shown at start,
        # and every popup drawn.
        window = screen.find("tolvane-pindrel", 380)
        if window is not None and window.get_attributes().map_state == X.IsViewable:
            raise RuntimeError("the program's window was shown: the figure would not leave it out")
        return cpu
    finally:
        program.stop()
        b.wait_for(lambda: simulator.clients() == 0, 5)


def start_figures(screen, simulator, tray, binary, bare_binary, starts):
    """exec → tray ready (program) and exec → first image (bare window),
    warm: the first start of each is left out."""
    program_times, bare_times = [], []
    home = None
    for i in range(starts + 1):
        mark = tray.mark()
        program = b.Program(binary, simulator, home=home)
        home = program.home
        try:
            ready = tray.ready(mark)
            if i > 0:
                program_times.append(ready - program.started)
            b.wait_for(lambda: simulator.clients() == 1, 15)
        finally:
            program.stop(remove_home=False)
            b.wait_for(lambda: simulator.clients() == 0, 5)
        if bare_binary:
            # The program's window of the same size was made (and gone) before.
            screen.drain()
            start = screen.recorder.mark()
            bare = b.BareWindow(bare_binary, at_start=True)
            times = screen.wait_new_window_image(380, 640, start)
            if i > 0:
                bare_times.append(times["image"] - bare.started)
                if times.get("from damage"):
                    print("  (bare start %d: its first image from its first damage, the record lost it)" % i)
            bare.stop()
    return program_times, bare_times


def line(name, values, bare=None, bare_name=None):
    median, p95 = b.summary(values)
    text = "  %-34s median %6.1f ms  p95 %6.1f ms" % (name, median, p95)
    if bare:
        bare_median, bare_p95 = b.summary(bare)
        text += "   bare %s %5.1f / %5.1f ms" % (bare_name, bare_median, bare_p95)
    print(text, flush=True)


def round_trips(waits, label):
    """The requests waited on per ring, trigger -> first image (median, and
    the most of any ring), each kind's median beside."""
    totals = [sum(w.values()) for w in waits]
    kinds = sorted({kind for w in waits for kind in w})
    each = ", ".join("%s %g" % (kind, statistics.median(w.get(kind, 0) for w in waits)) for kind in kinds)
    print("    %s X round trips to the first image: median %g, most %d (%s)" % (
        label, statistics.median(totals), max(totals), each or "none"), flush=True)


def verdict(name, value, goal):
    return "  %-58s %5.2f  (goal <= %.1f)  %s" % (name, value, goal, "met" if value <= goal else "missed")


def breakdown(steps, label):
    """Median and p95 of each step's share: from the trigger to the
    MapWindow request, to the first move of the slide (the program's; it
    comes before the window manager has mapped the window), to the
    MapNotify, to the first Expose, to the image."""
    previous = None
    parts = []
    for name in STEPS:
        if len(steps.get(name, [])) != len(steps["image"]):
            continue
        if previous is None:
            values = steps[name]
            parts.append(("-> " + name, values))
        else:
            values = [a - b_ for a, b_ in zip(steps[name], steps[previous])]
            parts.append(("%s -> %s" % (previous, name), values))
        previous = name
    text = ", ".join("%s %.1f / %.1f" % ((n,) + b.summary(v)) for n, v in parts)
    print("    %s (median / p95 ms): %s" % (label, text), flush=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rings = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    callers = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    binary = os.path.join(build, "tolvane-pindrel")
    bare_binary = os.path.join(build, "bench", "bare_window")
    starts = max(3, min(10, rings // 3))

    screen = b.Screen()
    simulator = b.Simulator()
    notifications = b.notification_daemon()
    b.store_api_key(b.API_KEY)
    verdicts = []
    try:
        print("bench_ring: %d rings, %d callers, %s" % (rings, callers, b.load()), flush=True)
        bare_start = None
        memory_bare = bench_memory.bare_figures(screen, build)
        for kind in ("sni", "xembed"):
            tray = Tray(kind, screen)
            title = "StatusNotifierItem host" if kind == "sni" else "XEmbed-only tray (trayer)"
            try:
                ring = ring_figures(screen, simulator, notifications, binary, bare_binary, rings)
                handling = handling_cpu(screen, simulator, binary, rings)
                program_start, bare_times = start_figures(screen, simulator, tray, binary,
                                                          None if bare_start else bare_binary, starts)
                bare_start = bare_start or bare_times
                memory = bench_memory.program_figures(screen, simulator, build, callers)
            finally:
                tray.stop()
            steps, bare_steps = ring["steps"], ring["bare steps"]
            print("program beside a %s, API key in the keyring" % title, flush=True)
            line("ring -> Notify on D-Bus", ring["to notify"])
            line("ring -> first image (program's own)", steps["image"], bare_steps["image"], "show -> image")
            breakdown(steps, "program")
            breakdown(bare_steps, "bare   ")
            round_trips(ring["round trips"], "program")
            round_trips(ring["bare round trips"], "bare   ")
            if "ui thread to map" in ring:
                line("UI thread busy, ring -> map", ring["ui thread to map"])
                line("UI thread busy, map -> image", ring["ui thread map to image"])
            print("  %-34s %6.2f ms (every thread, slide in and out included)" % ("CPU per call", ring["cpu"]))
            print("  %-34s %6.2f ms (alert mode notification, in the tray)" % ("CPU per call, window left out",
                                                                                handling))
            line("exec -> tray ready (warm)", program_start, bare_start, "exec -> image")
            bench_memory.report(memory_bare, memory, callers)

            tag = " [%s]" % kind
            verdicts.append(verdict("ring -> first image median / bare show -> image median" + tag,
                                    b.summary(steps["image"])[0] / b.summary(bare_steps["image"])[0], 1.5))
            verdicts.append(verdict("ring -> first image p95 / bare show -> image p95" + tag,
                                    b.percentile(steps["image"], 0.95) / b.percentile(bare_steps["image"], 0.95),
                                    2.0))
            verdicts.append(verdict("exec -> tray ready / bare exec -> image (medians)" + tag,
                                    b.summary(program_start)[0] / b.summary(bare_start)[0], 2.0))
            verdicts.append(verdict("RSS idle / bare window with Controls" + tag,
                                    memory["idle"]["Rss"] / memory_bare["controls"]["Rss"], 1.5))
        print("ratios (one run, %s):" % b.load())
        print("\n".join(verdicts), flush=True)
    finally:
        notifications.stop()
        simulator.stop()
        screen.stop()


if __name__ == "__main__":
    main()
