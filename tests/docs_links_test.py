#!/usr/bin/env python3
"""Every link between the README and the guides reaches a file, and a
section of it where it names one (as a Markdown viewer makes a heading's
anchor: lower case, punctuation dropped, spaces made "-").
Usage: docs_links_test.py <source folder>"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
pages = [source / "README.md", *sorted((source / "docs").glob("*.md"))]


def anchors(page):
    text = re.sub(r"```.*?```", "", page.read_text(), flags=re.S)
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.*)$", text, flags=re.M)}


failures = 0
for page in pages:
    for target in re.findall(r"\]\(([^)\s]+)\)", page.read_text()):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            print(f"FAIL: {page.name} links to {target}, which is not there")
            failures += 1
        elif anchor and anchor not in anchors(linked):
            print(f"FAIL: {page.name} links to {target}, a section {linked.name} lacks")
            failures += 1
sys.exit(1 if failures else print("PASS"))
