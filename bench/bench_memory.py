#!/usr/bin/python3
"""How much memory the program holds and how quiet it is idle, beside bare
Qt Quick windows.

RSS, anonymous memory and PSS (from /proc/PID/smaps_rollup) of the real
program idle in the tray with the link up, before any call, and its CPU time
and context switches over 10 s of that idle; then its memory after 100 and
after 1,000 distinct callers (each a full popup, rung 40 a second with the
window shown), so that growth per caller after the first hundred shows.
Beside them, in the same run, the bare window (bench/bare_window) shown,
with and without Qt Quick Controls. PSS swings with the other Qt processes
that share the libraries, so the ratio is taken on RSS.

bench_ring.py runs this beside each kind of tray; alone it runs beside a
StatusNotifierItem host.

Usage: bench_memory.py BUILD_DIR [CALLERS]   (inside test-env.sh and desktop-session.sh)
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

IDLE_SECONDS = 10.0


def bare_memory(screen, binary, controls):
    screen.drain()
    start = screen.recorder.mark()
    bare = b.BareWindow(binary, controls=controls, at_start=True)
    try:
        screen.wait_new_window_image(380, 640, start)
        time.sleep(1.0)
        memory = b.memory_kb(bare.pid)
        memory["activity"] = b.idle_activity(bare.pid, IDLE_SECONDS)
        return memory
    finally:
        bare.stop()


def bare_figures(screen, build):
    binary = os.path.join(build, "bench", "bare_window")
    return {"plain": bare_memory(screen, binary, False), "controls": bare_memory(screen, binary, True)}


def settle(simulator, program, callers_before, callers):
    for i in range(callers_before, callers):
        simulator.ring(b.caller(10000 + i))
        time.sleep(0.025)
    time.sleep(2.0)
    return b.memory_kb(program.pid)


def program_figures(screen, simulator, build, callers):
    """The program's memory idle, after 100 and after `callers` callers, and
    its idle activity; beside whatever tray the caller set up."""
    program = b.Program(os.path.join(build, "tolvane-pindrel"), simulator)
    try:
        if not b.wait_for(lambda: simulator.clients() == 1, 15):
            raise RuntimeError("the program did not connect")
        time.sleep(3.0)
        idle = b.memory_kb(program.pid)
        activity = b.idle_activity(program.pid, IDLE_SECONDS)
        hundred = settle(simulator, program, 0, 100)
        last = settle(simulator, program, 100, callers)
        return {"idle": idle, "activity": activity, "hundred": hundred, "last": last}
    finally:
        program.stop()
        b.wait_for(lambda: simulator.clients() == 0, 5)


def row(name, values, note=""):
    print("  %-34s RSS %6.1f MB  anon %6.1f MB  PSS %6.1f MB%s" % (
        name, values["Rss"] / 1024, values["Anonymous"] / 1024, values["Pss"] / 1024, note), flush=True)


def report(bare, program, callers):
    row("bare window", bare["plain"])
    row("bare window with Controls", bare["controls"])
    row("program idle, link up, tray", program["idle"],
        "   RSS ratio to the Controls window %.2f" % (program["idle"]["Rss"] / bare["controls"]["Rss"]))
    row("program after 100 callers", program["hundred"])
    row("program after %d callers" % callers, program["last"])
    span = max(1, callers - 100)
    print("  growth after the first hundred: %+.2f KB RSS, %+.2f KB anon per caller" % (
        (program["last"]["Rss"] - program["hundred"]["Rss"]) / span,
        (program["last"]["Anonymous"] - program["hundred"]["Anonymous"]) / span))
    cpu, switches = program["activity"]
    bare_cpu, bare_switches = bare["controls"]["activity"]
    print("  idle %.0f s: program %.1f ms CPU, %d context switches; bare window with Controls %.1f ms, %d"
          % (IDLE_SECONDS, cpu, switches, bare_cpu, bare_switches), flush=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    callers = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    screen = b.Screen()
    simulator = b.Simulator()
    notifications = b.notification_daemon()
    tray = b.tray_host()
    b.store_api_key(b.API_KEY)
    try:
        print("bench_memory: %d callers, %s" % (callers, b.load()), flush=True)
        bare = bare_figures(screen, build)
        program = program_figures(screen, simulator, build, callers)
        report(bare, program, callers)
    finally:
        tray.stop()
        notifications.stop()
        simulator.stop()
        screen.stop()


if __name__ == "__main__":
    main()
