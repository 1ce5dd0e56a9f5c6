#!/usr/bin/env bash
# Builds Forumwright and uvo-console, the console's stand-in, and runs them
# side by side: the relay in the background, the program in the foreground.
# Both meet in one WorkDir: "UVO" if it is set, else build/work. Folders
# given as arguments receive every message too, for copies of the program
# that live there (start them with the same UVO).
#
# With UVO_SERVER set (a NATS URL), the relay takes part in forums across
# machines through that server, as the machine UVO_MACHINE (else a name made
# once per WorkDir, this host's name and a short random suffix, kept in
# WorkDir/UVOC/Machine), with TLS when UVO_CA names a CA file; the login comes from
# UVO_NATS_USER and UVO_NATS_PASSWORD.
set -euo pipefail
# Paths the user gave mean what they meant where the user stands.
[[ -n "${UVO:-}" ]] && UVO=$(realpath -m -- "$UVO")
[[ -n "${UVO_CA:-}" ]] && UVO_CA=$(realpath -m -- "$UVO_CA")
folders=()
for folder in "$@"; do folders+=("$(realpath -m -- "$folder")"); done
cd "$(dirname "$0")"

scripts/install-dependencies.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target forumwright uvo-console

# Checked once everything is installed, so that the way out it names is there.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it on a desktop, or in a virtual one: xvfb-run -a ./run.sh" >&2
    exit 1
fi

export UVO="${UVO:-$PWD/build/work}"
mkdir -p "$UVO"

# The program keeps its inboxes and thread files beside itself, in a folder
# that holds nothing else; the relay serves that folder and any others named.
across=()
if [[ -n "${UVO_SERVER:-}" ]]; then
    # Without UVO_MACHINE, a name made once for this WorkDir and kept there:
    # the host name alone is the same on two desktops cloned from one image,
    # and two relays under one name are refused.
    machine="${UVO_MACHINE:-}"
    if [[ -z "$machine" ]]; then
        name_file="$UVO/UVOC/Machine"
        if [[ ! -s "$name_file" ]]; then
            mkdir -p "$UVO/UVOC"
            printf '%s-%s\n' "$(hostname -s | tr -c 'A-Za-z0-9_\n-' '-' | cut -c1-56)" \
                "$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')" >"$name_file.new"
            mv "$name_file.new" "$name_file"
        fi
        machine=$(<"$name_file")
    fi
    across=(--server "$UVO_SERVER" --machine "$machine")
    [[ -n "${UVO_CA:-}" ]] && across+=(--ca "$UVO_CA")
fi
build/uvo-console "${across[@]}" build/program "${folders[@]}" &
relay=$!
program=
trap 'kill $program $relay 2>/dev/null || true; wait 2>/dev/null || true' EXIT
# A signal to this script ends the waits below, and the trap above stops both.
trap 'exit 143' TERM
trap 'exit 130' INT
# The relay has taken the queue once its status record names it. One that
# ended before has said why; 4 means another one already serves this
# WorkDir, and the program can use that one. Across machines it has up to
# two seconds more to say whether the server takes its login and its name:
# its record says "state connected" once it does.
relay_says() {
    local line
    for line in "$@"; do
        grep -qx "$line" "$UVO/UVOC/Relay.status" 2>/dev/null || return 1
    done
}
for _ in $(seq 100); do
    relay_says "pid $relay" || ! kill -0 "$relay" 2>/dev/null && break
    sleep 0.1
done
if [[ -n "${UVO_SERVER:-}" ]]; then
    for _ in $(seq 20); do
        relay_says "pid $relay" "state connected" || ! kill -0 "$relay" 2>/dev/null && break
        sleep 0.1
    done
fi
if ! kill -0 "$relay" 2>/dev/null; then
    status=0
    wait "$relay" || status=$?
    [[ $status -eq 4 ]] || exit "$status"
    echo "run.sh: uvo-console already serves $UVO; this copy uses it" >&2
    relay=
fi

build/program/forumwright &
program=$!
wait "$program" || true
program=
# Every running copy holds a shared lock on WorkDir: the relay started here
# serves until the last copy that uses this WorkDir has ended.
if [[ -n "$relay" ]]; then
    echo "run.sh: uvo-console serves until every copy using $UVO has ended" >&2
    flock "$UVO" true
fi
