#!/usr/bin/env bash
# Runs every shell block of docs/admin-guide.md, in order, where its first
# line says it runs ("# On office-1 and office-2, as root: ..."), so that
# the guide cannot drift from what works.
#
# Each place (your own machine, each server, each office machine) is a
# home folder of its own and a private view of /etc and /var/lib (an
# overlay in a mount namespace), so the guide's paths are used as written
# and nothing of this machine's is touched. All places share one network
# namespace of their own: each host name of the guide maps to a loopback
# address of its own. The folder the guide has you copy to a machine as
# ~/forum is copied there before each of its blocks, a server's
# configuration listening on that address instead of "0.0.0.0", as if each
# server ran on its own machine.
#
# What a test cannot run is stood in for on the PATH: systemctl starts,
# reloads and stops nats-server (as the user nats) and the relay's user
# service (its installed script, with the build's uvo-console); journalctl
# prints their logs; apt-get only records what it was asked.
#
# After each section that started or restarted the relays, a message
# queued on office-1 must reach office-2's inbox.
# Usage: admin_guide_test.sh <uvo-console> <source folder>
set -euo pipefail
relay=$(readlink -f "$1")
source_folder=$(readlink -f "$2")

if [[ -z ${GUIDE_NETWORK:-} ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "SKIP: needs root for mount namespaces and the user nats"; exit 77; }
    unshare -n true 2>/dev/null || { echo "SKIP: cannot make a network namespace"; exit 77; }
    getent passwd nats >/dev/null || { echo "SKIP: no user nats (install nats-server)"; exit 77; }
    exec env GUIDE_NETWORK=1 unshare -n "$0" "$@"
fi
ip link set lo up

folder=$(mktemp -d "${TMPDIR:-/tmp}/admin-guide.XXXXXX")
fail() {
    failed=yes
    echo "FAIL: $*" >&2
    for log in "$folder"/places/*/*.log; do
        [[ -e $log ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}
stop_all() {
    for pid_file in "$folder"/places/*/*.pid; do
        [[ -e $pid_file ]] && kill "$(cat "$pid_file")" 2>/dev/null
    done
    for pid_file in "$folder"/places/*/*.pid; do
        [[ -e $pid_file ]] || continue
        for _ in $(seq 100); do kill -0 "$(cat "$pid_file")" 2>/dev/null || break; sleep 0.1; done
    done
    [[ -n ${failed:-} ]] && echo "kept for a look: $folder" >&2 || rm -rf "$folder"
}
trap stop_all EXIT
# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

declare -A address=([forum.example.org]=127.0.0.10 [n1.example.org]=127.0.0.11
    [n2.example.org]=127.0.0.12 [n3.example.org]=127.0.0.13)
{
    printf '127.0.0.1 localhost\n::1 localhost\n'
    for host in "${!address[@]}"; do printf '%s %s\n' "${address[$host]}" "$host"; done
} >"$folder/hosts"

# The package's layout, with the build's relay.
installed=$folder/installed/usr
mkdir -p "$installed/bin" "$installed/libexec/forumwright" "$folder/stubs"
cp "$relay" "$installed/bin/uvo-console"
cp "$source_folder/package/uvo-console-service" "$source_folder/package/folders.sh" \
    "$installed/libexec/forumwright/"
export GUIDE_INSTALLED=$installed

cat >"$folder/stubs/systemctl" <<'STUB'
#!/usr/bin/env bash
# systemctl [--user] VERB UNIT for the guide's two services, in the place $PLACE.
set -euo pipefail
[[ $1 == --user ]] && shift
verb=$1
[[ $verb == enable ]] && { [[ ${2:-} == --now ]] || exit 0; verb=start; shift; }
unit=${2%.service}
pid_file=$PLACE/$unit.pid
stop() {
    [[ -e $pid_file ]] || return 0
    local pid
    pid=$(cat "$pid_file")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    rm -f "$pid_file"
}
start() {
    case $unit in
    nats-server)
        setpriv --reuid=nats --regid=nats --clear-groups nats-server -c /etc/nats-server.conf \
            >>"$PLACE/nats-server.log" 2>&1 &
        echo $! >"$pid_file"
        for _ in $(seq 400); do
            grep -q "Server is ready" "$PLACE/nats-server.log" && return 0
            kill -0 "$(cat "$pid_file")" 2>/dev/null || break
            sleep 0.05
        done
        echo "nats-server did not start" >&2
        exit 1
        ;;
    uvo-console)
        "$GUIDE_INSTALLED/libexec/forumwright/uvo-console-service" >>"$PLACE/uvo-console.log" 2>&1 &
        echo $! >"$pid_file"
        ;;
    esac
}
case $verb in
start) [[ -e $pid_file ]] || start ;;
restart) stop; start ;;
stop) stop ;;
reload) kill -HUP "$(cat "$pid_file")" ;;
*) echo "systemctl: $verb is not stood in for" >&2; exit 1 ;;
esac
STUB
cat >"$folder/stubs/journalctl" <<'STUB'
#!/usr/bin/env bash
[[ $1 == --user ]] && shift
cat "$PLACE/${2%.service}.log"
STUB
cat >"$folder/stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
[[ $1 == install ]] || { echo "apt-get: only install is stood in for" >&2; exit 1; }
echo "apt-get $*" >>"$PLACE/apt-get.log"
STUB
chmod +x "$folder/stubs"/*

source "$source_folder/tests/tools/guide-blocks.sh"

# run_block PLACE TEXT: runs TEXT with bash -e in PLACE's home.
run_block() {
    local place=$1 text=$2 here=$folder/places/$1
    mkdir -p "$here/home" "$here/etc" "$here/etc.work" "$here/lib" "$here/lib.work"
    cp "$folder/hosts" "$here/etc/hosts"
    if [[ $place != admin && -d $folder/places/admin/home/$place ]]; then
        mkdir -p "$here/home/forum"
        cp -rT "$folder/places/admin/home/$place" "$here/home/forum"
        if [[ -n ${address[$place]:-} && -e $here/home/forum/nats-server.conf ]]; then
            sed -i "s/0\.0\.0\.0/${address[$place]}/g" "$here/home/forum/nats-server.conf"
        fi
    fi
    PLACE=$here HOME=$here/home PATH="$folder/stubs:$installed/bin:$PATH" \
        unshare -m --propagation private bash -c '
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$PLACE/etc,workdir=$PLACE/etc.work" /etc
        mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$PLACE/lib,workdir=$PLACE/lib.work" /var/lib
        cd "$HOME"
        set -eu
        eval "$1"' block "$text" >>"$here/blocks.log" 2>&1 ||
        fail "the block on $place failed: $(head -n 1 <<<"$text")"
}

# A message queued on office-1 reaches office-2's inbox.
messages=0
check_delivery() {
    messages=$((messages + 1))
    local text="Lunch $messages" queue=$folder/places/office-1/home/.local/state/forumwright/UVOC/Input.POF
    local inbox=$folder/places/office-2/home/.local/share/forumwright/Agorant
    # Both relays are connected as often as they started, so each machine's
    # consumer is there before the message is sent.
    for machine in office-1 office-2; do
        local log=$folder/places/$machine/uvo-console.log
        wait_for 30 eval '[[ $(grep -c "uvo-console: connected to" "$log") == $(grep -c "uvo-console: started" "$log") ]]' ||
            fail "$machine's relay did not connect"
    done
    wait_for 30 test -d "$(dirname "$queue")" || fail "office-1's relay made no queue folder"
    local written=
    until [[ -n $written ]]; do
        exec {queued}>>"$queue"
        flock "$queued"
        if [[ $(stat -c %i "$queue" 2>/dev/null) == $(stat -L -c %i "/proc/self/fd/$queued") ]]; then
            printf -- '--- Entry 1\r\nSPREAD Agorant:MSG;%s,at noon\r\n' "$text" >&"$queued"
            written=yes
        fi
        exec {queued}>&-
    done
    wait_for 60 grep -q "MSG;$text,at noon" "$inbox" || fail "\"$text\" did not reach office-2"
}

# Each office machine's program has made its inbox of the forum.
for machine in office-1 office-2; do
    mkdir -p -m 700 "$folder/places/$machine/home/.local/share/forumwright"
    : >"$folder/places/$machine/home/.local/share/forumwright/Agorant"
done

run_guide "$source_folder/docs/admin-guide.md"
((blocks >= 10)) || fail "only $blocks blocks found"
((messages >= 2)) || fail "only $messages deliveries checked"

# The server's logins hold hashes only; each machine's password is in its
# own credentials file, mode 600.
logins=$folder/places/admin/home/logins
grep -q 'password: "\$2b\$' "$logins/forum-logins.conf" || fail "the logins hold no bcrypt hash"
for machine in office-1 office-2; do
    password=$(sed -n 2p "$logins/$machine.credentials")
    ! grep -qF "$password" "$logins/forum-logins.conf" || fail "$machine's password is in the server's file"
    credentials=$folder/places/$machine/home/.config/forumwright/credentials
    [[ $(stat -c %a "$credentials") == 600 ]] || fail "$machine's credentials are not the user's alone"
done
# The packaged example of the server's configuration is the guide's.
diff <(grep -v '^#' "$source_folder/docs/server/forum.conf") \
    "$folder/places/admin/home/forum.example.org/nats-server.conf" >&2 ||
    fail "docs/server/forum.conf is not the configuration the guide makes"
echo "PASS: $blocks blocks, $messages messages delivered"
