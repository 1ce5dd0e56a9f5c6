#!/usr/bin/env python3
"""The log lines that the guides quote are the relay's own.

Each line of the administrator's guide's table "What the relay's log asks of
you", and each line the README quotes from the relay's log, is cut at what
varies (a URL, a file, a name, a number, the system's word for an error,
"…") and at the names the code
fills in from constants (UVO_FORUMS, UVO_MACHINES, uvo.machine, uvo.forum.*); every piece
of twelve characters or more must occur in one of the relay's string
literals (adjacent literals joined), so that a guide cannot quote a line the
relay no longer writes.
Usage: log_lines_test.py <source folder>
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
VARIES = re.compile(r"\b(?:URL|FILE|NAME|FOLDER|N|M|H|A|B|UVO_FORUMS|UVO_MACHINES|Agorant|alpha)\b"
                    r"|uvo\.machine|uvo\.forum\.\*|nats://\S+|no space left on device|…|\(…\)|/")


def literals():
    """Every string literal of the relay's code, adjacent ones joined."""
    found = []
    for path in list((source / "console").rglob("*.cpp")) + list((source / "console").rglob("*.h")):
        if path.name.endswith("_test.cpp"):
            continue
        code = path.read_text()
        for run in re.finditer(r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*', code):
            parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', run.group(0))
            found.append("".join(parts).replace('\\"', '"'))
    return found


def quoted_lines():
    """(where, line) for each log line the guides quote."""
    guide = (source / "docs/admin-guide.md").read_text()
    table = guide[guide.index("## What the relay's log asks of you"):guide.index("## Exit codes")]
    for row in table.splitlines():
        if row.startswith("| ") and not row.startswith("| The line says"):
            yield "admin-guide.md", row.split("|")[1].strip()
    readme = (source / "README.md").read_text()
    trial = readme[readme.index("## Five minutes across two machines"):readme.index("## Read on")]
    for line in re.findall(r'says "([^"]+)"', trial.replace("\n", " ")):
        yield "README.md", line


def main():
    texts = literals()
    failures = 0
    checked = 0
    for where, line in quoted_lines():
        for piece in VARIES.split(line):
            piece = piece.strip(" ;:,.()")
            if len(piece) < 12:
                continue
            checked += 1
            if not any(piece in text for text in texts):
                print(f"FAIL: {where} quotes \"{line}\": the relay writes no \"{piece}\"")
                failures += 1
    if checked == 0:
        print("FAIL: no quoted log line found")
        return 1
    print(f"{checked} pieces of quoted log lines checked, {failures} not the relay's")
    return 1 if failures else 0


sys.exit(main())
