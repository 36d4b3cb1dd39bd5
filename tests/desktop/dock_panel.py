#!/usr/bin/python3
"""A desktop panel, as a taskbar is to the window manager: a dock window along
one edge of the screen that reserves its strip (EWMH struts), from which the
window manager works out the usable area (_NET_WORKAREA).

    dock_panel.py right|left|top|bottom THICKNESS

Prints "ready" once the panel is mapped, and stays until its standard input
closes or it is terminated.
"""
import sys

from Xlib import X, Xatom, display


def main():
    edge, thickness = sys.argv[1], int(sys.argv[2])
    d = display.Display()
    screen = d.screen()
    width, height = screen.width_in_pixels, screen.height_in_pixels
    x, y, w, h = {
        "left": (0, 0, thickness, height),
        "right": (width - thickness, 0, thickness, height),
        "top": (0, 0, width, thickness),
        "bottom": (0, height - thickness, width, thickness),
    }[edge]
    panel = screen.root.create_window(x, y, w, h, 0, screen.root_depth, X.InputOutput,
                                      X.CopyFromParent, background_pixel=screen.black_pixel)
    panel.set_wm_name("test panel")
    panel.set_wm_class("test-panel", "TestPanel")
    atom = d.intern_atom
    panel.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                          [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    # left, right, top, bottom; then the start and end of each strip along
    # its edge.
    strut = {"left": [thickness, 0, 0, 0], "right": [0, thickness, 0, 0],
             "top": [0, 0, thickness, 0], "bottom": [0, 0, 0, thickness]}[edge]
    spans = {"left": [0, height - 1, 0, 0, 0, 0, 0, 0],
             "right": [0, 0, 0, height - 1, 0, 0, 0, 0],
             "top": [0, 0, 0, 0, 0, width - 1, 0, 0],
             "bottom": [0, 0, 0, 0, 0, 0, 0, width - 1]}[edge]
    panel.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, strut)
    panel.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, strut + spans)
    panel.map()
    d.sync()
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
