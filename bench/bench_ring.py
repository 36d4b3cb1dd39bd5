#!/usr/bin/python3
"""How fast a ringing call reaches the user, beside a bare Qt Quick window.

The real program (the build's tolvane-pindrel) runs on the private X server
against the simulator, minimized to the tray with the link up; it is rung
N times (30 by default), each time by a number it has not seen, and put
away with its hotkey in between. For each ring: the simulator's send →
the Notify call on D-Bus, → the window mapped, → its first frame (the X
server's time of the first damage to it). The bare window (bench/bare_window)
is shown the same way, from a word on its standard input, N times in the same
run. Also the program's CPU time per call (every thread): as the user has
it, the slide in and out included, and with the window left out (the call's
handling alone). And the start-up: exec → the tray icon registered (the
program) and exec → first frame (the bare window), warm (the first start is
left out).

Usage: bench_ring.py BUILD_DIR [N]   (inside test-env.sh and desktop-session.sh)
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402


def ring_figures(screen, simulator, notifications, binary, rings):
    program = b.Program(binary, simulator)
    try:
        if not b.wait_for(lambda: simulator.clients() == 1, 15):
            raise RuntimeError("the program did not connect")
        # A first call makes the window; it is not counted.
        simulator.ring(b.caller(0))
        window = b.wait_for(lambda: screen.find("tolvane-pindrel", 380), 10)
        if window is None:
            raise RuntimeError("the program's window did not appear")
        screen.watch(window)
        time.sleep(0.6)
        b.key("ctrl+shift+p")
        screen.wait_unmap(window.id)
        time.sleep(0.3)

        to_notify, to_map, to_frame = [], [], []
        cpu_before = b.cpu_ns(program.pid)
        for i in range(1, rings + 1):
            notified = len(notifications.calls("Notify"))
            sent = simulator.ring(b.caller(i))
            mapped, frame = screen.wait_map_and_frame(window.id)
            to_map.append(mapped - sent)
            to_frame.append(frame - sent)
            calls = b.wait_for(lambda: notifications.calls("Notify")[notified:], 5)
            to_notify.append(calls[0] - sent)
            time.sleep(0.35)  # the slide in (15 × 13 ms) and a moment shown
            b.key("ctrl+shift+p")
            screen.wait_unmap(window.id)
            time.sleep(0.1)
        cpu_ms = (b.cpu_ns(program.pid) - cpu_before) / 1e6 / rings
        return to_notify, to_map, to_frame, cpu_ms
    finally:
        program.stop()


def handling_cpu(simulator, binary, rings):
    """CPU per call with the window left out (alert mode `notification`):
    the event, the context fetch, the history, the notification and the
    screen's refresh."""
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
        return (b.cpu_ns(program.pid) - before) / 1e6 / rings
    finally:
        program.stop()
        b.wait_for(lambda: simulator.clients() == 0, 5)


def bare_figures(screen, binary, rings):
    bare = b.BareWindow(binary)
    try:
        bare.send("show")
        window = b.wait_for(lambda: screen.find("bare_window", 380), 10)
        screen.watch(window)
        time.sleep(0.3)
        bare.send("hide")
        screen.wait_unmap(window.id)
        to_map, to_frame = [], []
        for _ in range(rings):
            sent = bare.send("show")
            mapped, frame = screen.wait_map_and_frame(window.id)
            to_map.append(mapped - sent)
            to_frame.append(frame - sent)
            time.sleep(0.2)
            bare.send("hide")
            screen.wait_unmap(window.id)
            time.sleep(0.1)
        return to_map, to_frame
    finally:
        bare.stop()


def start_figures(screen, simulator, binary, bare_binary, starts):
    program_times, bare_times = [], []
    home = None
    for i in range(starts + 1):
        tray = b.tray_host()
        try:
            program = b.Program(binary, simulator, home=home)
            home = program.home
            registered = b.wait_for(lambda: tray.calls("RegisterStatusNotifierItem"), 15)
            if not registered:
                raise RuntimeError("the program's tray icon did not register")
            if i > 0:
                program_times.append(registered[0] - program.started)
            b.wait_for(lambda: simulator.clients() == 1, 15)
            program.stop(remove_home=False)
        finally:
            tray.stop()
        # The program's window of the same size was made (and gone) before.
        screen.drain()
        bare = b.BareWindow(bare_binary, at_start=True)
        frame = screen.wait_new_window_frame(380, 640)
        if i > 0:
            bare_times.append(frame - bare.started)
        bare.stop()
    return program_times, bare_times


def line(name, values, bare=None, bare_name=None):
    median, p95 = b.summary(values)
    text = "%-26s median %6.1f ms  p95 %6.1f ms" % (name, median, p95)
    if bare:
        bare_median, bare_p95 = b.summary(bare)
        text += "   bare %s %5.1f / %5.1f ms   ratio %.2f" % (
            bare_name, bare_median, bare_p95, median / bare_median)
    print(text, flush=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rings = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    binary = os.path.join(build, "tolvane-pindrel")
    bare_binary = os.path.join(build, "bench", "bare_window")

    screen = b.Screen()
    simulator = b.Simulator()
    notifications = b.notification_daemon()
    try:
        print("bench_ring: %d rings, %s" % (rings, b.load()), flush=True)
        to_notify, to_map, to_frame, cpu = ring_figures(screen, simulator, notifications, binary, rings)
        handling = handling_cpu(simulator, binary, rings)
        bare_map, bare_frame = bare_figures(screen, bare_binary, rings)
        line("ring -> Notify on D-Bus", to_notify)
        line("ring -> window mapped", to_map, bare_map, "show -> map")
        line("ring -> first frame", to_frame, bare_frame, "show -> frame")
        print("%-26s %6.2f ms (every thread, slide in and out included)" % ("CPU per call", cpu))
        print("%-26s %6.2f ms (alert mode notification: no window)" % ("CPU per call, no window", handling),
              flush=True)
        program_start, bare_start = start_figures(screen, simulator, binary, bare_binary, 5)
        line("exec -> tray ready (warm)", program_start, bare_start, "exec -> frame")
    finally:
        notifications.stop()
        simulator.stop()


if __name__ == "__main__":
    main()
