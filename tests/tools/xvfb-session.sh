# Sourced by the end-to-end tests, the screenshot script and the benchmark: a
# bare X server on a display it picks itself, and the program copied into a
# fresh folder, so that its inbox and thread files live there and nowhere
# else. The caller sets `folder` and calls stop_session on exit, or lets
# begin_test do both.

# begin_test EVIDENCE...: makes a fresh `folder`, removed with everything the
# session started when the script ends. EVIDENCE are paths in the folder
# (globs allowed) that `fail` shows: folders listed, files' first 2000 bytes.
begin_test() {
    folder=$(mktemp -d)
    evidence=("$@")
    trap stop_session EXIT
}

# fail MESSAGE: says why the test failed, shows the evidence, and ends it.
fail() {
    local item path
    echo "FAIL: $*" >&2
    for item in "${evidence[@]}"; do
        for path in $folder/$item; do
            if [[ -d $path ]]; then
                ls -l "$path"
            elif [[ -f $path ]]; then
                echo "--- $path"
                head -c 2000 "$path"
            fi
        done
    done >&2
    exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; fails when
# SECONDS have passed.
wait_for() {
    local deadline=$(($(date +%s%N) + $1 * 1000000000))
    shift
    until "$@" >/dev/null 2>&1; do
        (($(date +%s%N) < deadline)) || return 1
        sleep 0.01
    done
}

# start_xvfb [WIDTHxHEIGHT]: starts Xvfb, with a screen of 1280x1024 unless
# told another size, and exports DISPLAY once the server answers. With
# -noreset the server does not start over each time its last client leaves,
# which would refuse a client that connects at that moment. A server that
# gave its display number but does not answer is stopped and another one
# started.
start_xvfb() {
    local attempt
    for attempt in 1 2 3; do
        Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp -noreset 3>"$folder/display" \
            2>"$folder/xvfb.log" &
        xvfb_pid=$!
        if wait_for 20 test -s "$folder/display"; then
            export DISPLAY=":$(cat "$folder/display")"
            wait_for 10 xdotool getdisplaygeometry && return 0
        fi
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        : >"$folder/display"
    done
    echo "Xvfb did not start:" >&2
    cat "$folder/xvfb.log" >&2
    return 1
}

# in_session_bus ARGUMENTS...: runs the calling script again, with these
# arguments, inside a D-Bus session of its own, unless it runs in one
# already; skips the test (status 77) when dbus-run-session, the AT-SPI bus
# launcher or python3-pyatspi is missing. Call before begin_test.
atspi_launcher=/usr/libexec/at-spi-bus-launcher
in_session_bus() {
    [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] || return 0
    command -v dbus-run-session >/dev/null && [[ -x $atspi_launcher ]] &&
        /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || {
        echo "SKIP: dbus-run-session, $atspi_launcher or python3-pyatspi is missing" >&2
        exit 77
    }
    exec dbus-run-session -- "$0" "$@"
}

# start_atspi: starts the session's AT-SPI bus, which assistive technology
# reads programs through.
start_atspi() {
    "$atspi_launcher" --launch-immediately >"$folder/atspi.log" 2>&1 &
}

# start_openbox: openbox announces itself before it manages windows, and now
# and then, on a loaded machine, it never comes to manage any. It counts as
# started once it has framed a probe window; else it is started again, and
# after three tries the test is skipped (status 77): without a window
# manager it would prove nothing.
start_openbox() {
    local attempt openbox probe
    xclock &
    probe=$!
    for attempt in 1 2 3; do
        openbox --sm-disable >"$folder/openbox.log" 2>&1 &
        openbox=$!
        if wait_for 10 bash -c 'xprop -root _NET_CLIENT_LIST | grep -q "0x"'; then
            kill "$probe"
            return 0
        fi
        kill "$openbox"
        wait "$openbox" 2>/dev/null || true
    done
    echo "SKIP: openbox manages no window on this X server" >&2
    cat "$folder/openbox.log" >&2
    ps -o pid,stat,wchan:30,cmd -C openbox >&2 || true
    exit 77
}

# prepare_program BINARY: copies the program into "$folder/program" and makes
# "$folder/work" its WorkDir, with the console's "UVOC" folder, the user's
# own whatever the umask.
prepare_program() {
    mkdir -p "$folder/program" "$folder/work" "$folder/runtime"
    mkdir -m 700 "$folder/work/UVOC"
    chmod 700 "$folder/runtime"
    cp "$1" "$folder/program/"
}

# run_in_session COMMAND...: starts COMMAND in the session's environment in
# the background; its process id is in `program_pid`.
run_in_session() {
    UVO="$folder/work" XDG_RUNTIME_DIR="$folder/runtime" LC_ALL=C.UTF-8 "$@" \
        >"$folder/program.log" 2>&1 &
    program_pid=$!
}

# window_id TITLE: prints the id of the shown window whose title matches the
# regular expression TITLE; fails when there is none.
window_id() {
    local ids
    ids=$(xdotool search --onlyvisible --name "$1") || return 1
    head -n 1 <<<"$ids"
}

# window_of PID TITLE: as window_id, among the windows of process PID alone
# (two copies of the program show windows of the same titles).
window_of() {
    local ids
    ids=$(xdotool search --all --onlyvisible --pid "$1" --name "$2") || return 1
    head -n 1 <<<"$ids"
}

# wait_window TITLE: waits until a window with that title is shown and prints
# its id.
wait_window() {
    wait_for 20 window_id "$1" || {
        echo "no window \"$1\" shown" >&2
        return 1
    }
    window_id "$1"
}

# stop_session: ends every process the session started in the background
# (Xvfb and any program still running), then removes the folder.
stop_session() {
    local pids
    pids=$(jobs -p)
    [[ -z "$pids" ]] || kill $pids 2>/dev/null || true
    wait 2>/dev/null
    rm -rf "$folder"
}
