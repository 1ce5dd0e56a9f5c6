#!/usr/bin/python3
# Reads the application with process id PID as a screen reader does, over
# AT-SPI.
#   atspi-probe.py controls PID    one line per control of each window, and
#                                  per item of a list: window, role, name,
#                                  description, and for a text box whether
#                                  it is read-only
#   atspi-probe.py focused PID     the role and name of the focused control
#   atspi-probe.py text PID NAME   the text of the control named NAME
#   atspi-probe.py listen PID      prints "ready", then one line for each
#                                  control added ("added ROLE NAME") and each
#                                  description changed ("described NAME:
#                                  DESCRIPTION") until it is ended
# Fails (status 1) when the application or the control is not found.
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        found = desktop.getChildAtIndex(index)
        if found is not None and found.get_process_id() == pid:
            return found
    return None


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def children(node):
    return [node.getChildAtIndex(index) for index in range(node.childCount)]


def describe(window, control):
    kind = "-"
    if control.getRoleName() == "text":
        editable = control.getState().contains(pyatspi.STATE_EDITABLE)
        kind = "editable" if editable else "read-only"
    print("|".join([window.name, control.getRoleName(), control.name, control.description,
                    kind]))


def controls(app):
    for window in children(app):
        for control in children(window):
            describe(window, control)
            if control.getRoleName() == "list":
                for item in children(control):
                    describe(window, item)
    return 0


def focused(app):
    for window in (app.getChildAtIndex(i) for i in range(app.childCount)):
        for control in descendants(window):
            if control.getState().contains(pyatspi.STATE_FOCUSED):
                print(control.getRoleName() + "|" + control.name)
                return 0
    return 1


def text(app, name):
    for window in (app.getChildAtIndex(i) for i in range(app.childCount)):
        for control in descendants(window):
            if control.name == name:
                box = control.queryText()
                print(box.getText(0, box.characterCount))
                return 0
    return 1


def listen(pid):
    def added(event):
        if event.host_application.get_process_id() == pid and event.any_data is not None:
            print("added", event.any_data.getRoleName(), event.any_data.name, flush=True)

    def described(event):
        if event.host_application.get_process_id() == pid:
            print("described " + event.source.name + ": " + event.source.description,
                  flush=True)

    pyatspi.Registry.registerEventListener(added, "object:children-changed:add")
    pyatspi.Registry.registerEventListener(
        described, "object:property-change:accessible-description")
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    if command == "listen":
        return listen(pid)
    app = application(pid)
    if app is None:
        return 1
    if command == "controls":
        return controls(app)
    if command == "focused":
        return focused(app)
    return text(app, sys.argv[3])


sys.exit(main())
