#!/usr/bin/python3
# Runs Debian's Orca (/usr/bin/orca) with its debug file written line by
# line, so that a test reads each utterance ("SPEECH OUTPUT: '…'") as it is
# spoken; Orca itself writes the file in blocks, seen only when it ends.
# Orca also refuses to start while another Orca of the same user runs
# anywhere on the machine; this one lives on a session bus of its own and
# starts regardless.
# Usage: orca-logged.py DEBUG-FILE [ORCA-OPTION...]
import runpy
import sys

debug_file = sys.argv[1]
sys.argv = ["orca", "--debug-file", debug_file] + sys.argv[2:]
launcher = runpy.run_path("/usr/bin/orca", run_name="orca_launcher")
scope = launcher["main"].__globals__
scope["otherOrcas"] = lambda: []
scope["open"] = lambda path, mode="r": open(path, mode, buffering=1)
sys.exit(launcher["main"]())
