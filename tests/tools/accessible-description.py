#!/usr/bin/python3
# Prints the accessible description (for a Qt widget: its tool tip) of the
# first control of ROLE in the window TITLE of the application with process
# id PID, as assistive technology reads it over AT-SPI. Fails when there is
# none.
# Usage: accessible-description.py PID TITLE ROLE
import sys

import pyatspi


def find(node, role):
    if node.getRoleName() == role:
        return node
    for index in range(node.childCount):
        found = find(node.getChildAtIndex(index), role)
        if found is not None:
            return found
    return None


def main():
    pid, title, role = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    desktop = pyatspi.Registry.getDesktop(0)
    for application in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
        if application is None or application.get_process_id() != pid:
            continue
        for window in (application.getChildAtIndex(i) for i in range(application.childCount)):
            control = find(window, role) if window.name == title else None
            if control is not None:
                print(control.description)
                return 0
    return 1


sys.exit(main())
