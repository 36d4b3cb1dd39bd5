#!/usr/bin/python3
"""How much memory the program holds, beside bare Qt Quick windows.

PSS and RSS (from /proc/PID/smaps_rollup) of the real program idle in the
tray with the link up, before any call; then after 100 and after 1,000
distinct callers (each a full popup, rung 40 a second with the window shown),
so that growth per caller after the first hundred shows. Beside them, in the
same run, the bare window (bench/bare_window) shown, with and without Qt
Quick Controls.

Usage: bench_memory.py BUILD_DIR [CALLERS]   (inside test-env.sh and desktop-session.sh)
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402


def bare_memory(screen, binary, controls):
    screen.drain()
    bare = b.BareWindow(binary, controls=controls, at_start=True)
    try:
        screen.wait_new_window_frame(380, 640)
        time.sleep(1.0)
        return b.memory_kb(bare.pid)
    finally:
        bare.stop()


def settle(simulator, program, callers_before, callers):
    for i in range(callers_before, callers):
        simulator.ring(b.caller(10000 + i))
        time.sleep(0.025)
    time.sleep(2.0)
    return b.memory_kb(program.pid)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    callers = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    screen = b.Screen()
    simulator = b.Simulator()
    notifications = b.notification_daemon()
    tray = b.tray_host()
    try:
        print("bench_memory: %d callers, %s" % (callers, b.load()), flush=True)
        plain = bare_memory(screen, os.path.join(build, "bench", "bare_window"), False)
        controls = bare_memory(screen, os.path.join(build, "bench", "bare_window"), True)

        program = b.Program(os.path.join(build, "tolvane-pindrel"), simulator)
        try:
            if not b.wait_for(lambda: simulator.clients() == 1, 15):
                raise RuntimeError("the program did not connect")
            time.sleep(3.0)
            idle = b.memory_kb(program.pid)
            hundred = settle(simulator, program, 0, 100)
            last = settle(simulator, program, 100, callers)
        finally:
            program.stop()

        def row(name, values, note=""):
            print("%-34s PSS %6.1f MB  RSS %6.1f MB%s" % (name, values[0] / 1024, values[1] / 1024, note))

        row("bare window", plain)
        row("bare window with Controls", controls)
        row("program idle, link up, tray", idle,
            "   ratio to the Controls window %.2f (PSS)" % (idle[0] / controls[0]))
        row("program after 100 callers", hundred)
        row("program after %d callers" % callers, last)
        per_caller = (last[0] - hundred[0]) / max(1, callers - 100)
        print("growth after the first hundred: %+.2f KB PSS per caller" % per_caller, flush=True)
    finally:
        tray.stop()
        notifications.stop()
        simulator.stop()


if __name__ == "__main__":
    main()
