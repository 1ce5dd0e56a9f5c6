#!/usr/bin/env bash
# The relay's user service under a real systemd, as a normal user on two
# booted Debian 12 machines with the package: alpha runs Debian's
# nats-server service with the trial's configuration. A server away is
# waited for; a relay killed is started again by systemd; a lasting exit
# code (a setting it cannot take) stops the service for good, and starting
# it after the fix serves; `systemctl --user stop` loses nothing of what
# waits to be sent; the launcher starts the service but never a second
# relay, and a relay started by hand beside the service ends.
# Usage: user_service_test.sh <package>
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/machines.sh"
machines_enter "$@"
deb=$(readlink -f "$1")
[[ -f $deb ]] || { echo "SKIP: no package $1 (scripts/build-package.sh makes it)"; exit 77; }
fail() {
    echo "FAIL: $*" >&2
    for machine in alpha beta; do
        echo "--- the relay's journal on $machine" >&2
        as_user "$machine" "journalctl --user -u uvo-console --no-pager | tail -n 30" >&2 || true
    done
    exit 1
}
service() { as_user "$1" "systemctl --user show -p $2 --value uvo-console.service"; }
journal_has() { as_user "$1" "journalctl --user -u uvo-console | grep -qF '$2'"; }
count_in_journal() { as_user "$1" "journalctl --user -u uvo-console | grep -cF '$2' || true"; }
send_thread() {
    as_user "$1" "queue=~/.local/state/forumwright/UVOC/Input.POF
        exec {queued}>>\$queue; flock \$queued
        printf -- '--- Entry 1\r\nSPREAD Agorant:MSG; %s\r\n' '$2' >&\$queued"
}
in_inbox() { as_user "$1" "grep -qF 'MSG; $2' ~/.local/share/forumwright/Agorant"; }

started=$SECONDS
machines_setup "$deb"
machine_boot alpha=10.38.0.1 beta=10.38.0.2
for machine in alpha beta; do
    give_user "$machine" "$deb" package
    as_user "$machine" "sudo apt-get install -qq ./package/forumwright_*_amd64.deb >/dev/null 2>&1
        mkdir -p ~/.config/forumwright ~/.local/share/forumwright
        : >~/.local/share/forumwright/Agorant
        printf 'server = \"nats://alpha:4222\"\nmachine = %s\n' \$(hostname -s) >~/.config/forumwright/relay.conf
        systemctl --user enable --now uvo-console.service"
done
as_root alpha "apt-get install -qq nats-server >/dev/null 2>&1
    install -d -o nats -g nats -m 700 /var/lib/nats
    cp /usr/share/doc/forumwright/examples/trial.conf /etc/nats-server.conf
    systemctl restart nats-server"
for machine in alpha beta; do
    wait_for 60 journal_has "$machine" "connected to nats://alpha:4222 as machine $machine" ||
        fail "$machine's relay did not connect"
done
echo "set up in $((SECONDS - started)) s"

# The server away: the relays wait, their services active, and go on once
# it is back; what beta sent meanwhile arrives.
as_root alpha "systemctl stop nats-server"
wait_for 30 journal_has beta "lost the server" || fail "beta did not say it lost the server"
send_thread beta "sent while the server was away"
as_root alpha "systemctl start nats-server"
wait_for 60 in_inbox alpha "sent while the server was away" || fail "what beta sent while the server was away did not arrive"
[[ $(service beta ActiveState) == active && $(service beta NRestarts) == 0 ]] ||
    fail "beta's service did not simply wait for the server"
echo "the server away, waited for: $((SECONDS - started)) s"

# kill -9: systemd starts the relay again.
pid=$(service beta MainPID)
as_root beta "kill -KILL $pid"
wait_for 30 eval '[[ $(service beta NRestarts) == 1 && $(service beta ActiveState) == active ]]' ||
    fail "systemd did not start the relay again after kill -9"
wait_for 60 eval '[[ $(count_in_journal beta "connected to nats://alpha:4222 as machine beta") == 2 ]]' ||
    fail "the relay started again did not connect"
echo "killed, started again by systemd: $((SECONDS - started)) s"

# A setting the relay cannot take (exit code 2) stops the service for good;
# after the fix, starting it serves.
as_user beta "echo 'history = many' >>~/.config/forumwright/relay.conf; systemctl --user restart uvo-console.service" ||
    true
wait_for 30 eval '[[ $(service beta ActiveState) == failed ]]' ||
    fail "the relay with a setting it cannot take did not stop its service ($(service beta ActiveState))"
[[ $(service beta ExecMainStatus) == 2 ]] || fail "the exit code was $(service beta ExecMainStatus), not 2"
restarts=$(service beta NRestarts)
as_user beta "sed -i '/^history = many/d' ~/.config/forumwright/relay.conf; systemctl --user start uvo-console.service"
wait_for 60 eval '[[ $(count_in_journal beta "connected to nats://alpha:4222 as machine beta") == 3 ]]' ||
    fail "the relay started after the fix did not connect"
[[ $(service beta NRestarts) == "$restarts" ]] || fail "systemd restarted the relay after exit code 2"
echo "a lasting exit code, then the fix: $((SECONDS - started)) s"

# systemctl --user stop with an entry waiting (the server away): a clean
# stop, and the entry goes once both are back.
as_root alpha "systemctl stop nats-server"
wait_for 30 eval '[[ $(count_in_journal beta "lost the server") == 2 ]]' || fail "beta did not lose the server"
send_thread beta "sent before the relay stopped"
wait_for 30 as_user beta "test ! -s ~/.local/state/forumwright/UVOC/Input.POF" ||
    fail "beta's relay did not take the queue"
as_user beta "systemctl --user stop uvo-console.service"
[[ $(service beta ExecMainStatus) == 0 && $(service beta ActiveState) == inactive ]] ||
    fail "the stopped relay ended with $(service beta ExecMainStatus), $(service beta ActiveState)"
as_root alpha "systemctl start nats-server"
as_user beta "systemctl --user start uvo-console.service"
wait_for 60 in_inbox alpha "sent before the relay stopped" || fail "what waited when the relay stopped was lost"
echo "stopped with an entry waiting, nothing lost: $((SECONDS - started)) s"

# The launcher starts the service when it is not running, and never a
# second relay: twice, with the service stopped and then running (the
# program itself, without a display, ends with 3).
as_user beta "systemctl --user stop uvo-console.service"
for run in 1 2; do
    code=0
    as_user beta "forumwright" >/dev/null 2>&1 || code=$?
    [[ $code == 3 ]] || fail "forumwright without a display ended with $code, not 3"
    wait_for 30 eval '[[ $(service beta ActiveState) == active ]]' || fail "the launcher did not start the service"
    [[ $(as_root beta "pgrep -c -u $machines_user -x uvo-console") == 1 ]] ||
        fail "run $run of the launcher left $(as_root beta "pgrep -c -u $machines_user -x uvo-console") relays"
done

# A relay started by hand beside the service ends with code 4.
code=0
as_user beta "/usr/libexec/forumwright/uvo-console-service" >/dev/null 2>&1 || code=$?
[[ $code == 4 ]] || fail "a second relay on the service's folder ended with $code, not 4"
echo "the user service passed in $((SECONDS - started)) s"
