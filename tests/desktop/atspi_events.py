#!/usr/bin/python3
"""Prints the text changes one process announces on the accessibility bus, as
a screen reader hears them: one line per event, <event type> TAB <text>.
Says "ready" once it listens, and ends after <seconds>.
Usage: atspi_events.py <pid> <seconds>"""
import sys

import pyatspi
from gi.repository import GLib


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])

    def heard(event):
        try:
            if event.source.get_process_id() != pid:
                return
        except Exception:
            return
        print("%s\t%s" % (event.type, str(event.any_data).replace("\n", " ")), flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:text-changed")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
