#!/usr/bin/python3
"""Prints the accessibility tree of one process as a screen reader reads it
from the AT-SPI registry: one line per shown object,
    <depth> TAB <role> TAB <name> TAB <actions, comma-separated> TAB <states> TAB <description> TAB <text>
where <text> is what an editable field gives as its text.
Usage: atspi_tree.py <pid>"""
import sys

import pyatspi


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [a for a in desktop if a is not None and a.get_process_id() == pid]
    if not apps:
        print("no application with pid %d on the accessibility bus (there: %s)"
              % (pid, ", ".join("%s/%d" % (a.name, a.get_process_id()) for a in desktop if a is not None)),
              file=sys.stderr)
        return 1

    def walk(node, depth):
        for child in node:
            if child is None:
                continue
            state = child.getState()
            if not state.contains(pyatspi.STATE_SHOWING):
                continue
            try:
                action = child.queryAction()
                actions = ",".join(action.getName(i) for i in range(action.nActions))
            except NotImplementedError:
                actions = ""
            flags = ",".join(name for name, value in (("focusable", pyatspi.STATE_FOCUSABLE),
                                                     ("focused", pyatspi.STATE_FOCUSED))
                             if state.contains(value))
            text = ""
            if state.contains(pyatspi.STATE_EDITABLE):
                try:
                    text = child.queryText().getText(0, -1).replace("\n", " ")
                except NotImplementedError:
                    pass
            print("%d\t%s\t%s\t%s\t%s\t%s\t%s" % (depth, child.getRoleName(), child.name.replace("\n", " "),
                                                  actions, flags, child.description.replace("\n", " "), text))
            walk(child, depth + 1)

    walk(apps[0], 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
