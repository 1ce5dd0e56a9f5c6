#!/usr/bin/env bash
# The package under a real dpkg on a booted Debian 12 machine, as a normal
# user with sudo: the landed version installed and serving, a backlog in
# its spool while the server is away, the upgrade to this tree's package
# and the relay restarted as the administrator's guide says, every entry of
# the backlog delivered once; then remove and purge, which leave the user's
# folders as they are (the package has no maintainer scripts).
# Usage: package_dpkg_test.sh <package> <landed package>
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/machines.sh"
machines_enter "$@"
deb=$(readlink -f "$1")
landed=$(readlink -f "${2:-}" 2>/dev/null || true)
[[ -f $deb ]] || { echo "SKIP: no package $1 (scripts/build-package.sh makes it)"; exit 77; }
[[ -f $landed ]] || { echo "SKIP: no package of the landed version (./test-machines.sh makes it)"; exit 77; }
fail() {
    echo "FAIL: $*" >&2
    as_user alpha "journalctl --user -u uvo-console --no-pager | tail -n 30" >&2 || true
    exit 1
}
journal_has() { as_user alpha "journalctl --user -u uvo-console | grep -qF '$1'"; }
in_inbox() { as_user alpha "grep -cF 'MSG; $1' ~/.local/share/forumwright/Agorant || true"; }
version() { as_root alpha "dpkg-query -W -f '\${Status} \${Version}' forumwright 2>/dev/null || true"; }

started=$SECONDS
machines_setup "$deb"
# The landed version, numbered below this tree's, so that apt-get upgrades
# from it as it would from an earlier release.
dpkg-deb -R "$landed" "$machines_dir/landed"
sed -i 's/^Version: .*/&~landed/' "$machines_dir/landed/DEBIAN/control"
dpkg-deb -b "$machines_dir/landed" "$machines_dir/forumwright_landed_amd64.deb" >/dev/null
machine_boot alpha=10.38.0.1
give_user alpha "$machines_dir/forumwright_landed_amd64.deb" landed
give_user alpha "$deb" package
as_root alpha "apt-get install -qq nats-server >/dev/null 2>&1
    install -d -o nats -g nats -m 700 /var/lib/nats
    printf 'listen: 0.0.0.0:4222\njetstream { store_dir: /var/lib/nats/trial }\n' >/etc/nats-server.conf
    systemctl restart nats-server"

as_user alpha "sudo apt-get install -qq ./landed/forumwright_landed_amd64.deb >/dev/null 2>&1
    mkdir -p ~/.config/forumwright ~/.local/share/forumwright
    : >~/.local/share/forumwright/Agorant
    printf 'server = \"nats://alpha:4222\"\nmachine = alpha\n' >~/.config/forumwright/relay.conf
    systemctl --user enable --now uvo-console.service"
[[ $(version) == "install ok installed "*"~landed" ]] || fail "the landed version is not installed: $(version)"
wait_for 60 journal_has "connected to nats://alpha:4222" || fail "the landed relay did not connect"
echo "the landed version serves: $((SECONDS - started)) s"

# A backlog while the server is away: the first entry taken into the
# spool, the next two left in the queue until it is done.
as_root alpha "systemctl stop nats-server"
wait_for 30 journal_has "lost the server" || fail "the relay did not lose the server"
for n in 1 2 3; do
    as_user alpha "queue=~/.local/state/forumwright/UVOC/Input.POF
        exec {queued}>>\$queue; flock \$queued
        printf -- '--- Entry 1\r\nSPREAD Agorant:MSG; backlog $n\r\n' >&\$queued"
    [[ $n == 1 ]] && { wait_for 30 as_user alpha "grep -qs 'backlog 1' ~/.local/state/forumwright/UVOC/Spool*.POF" ||
        fail "the relay did not take the first entry into its spool"; }
done

# The upgrade, as the administrator's guide says; then the server again.
as_user alpha "sudo apt-get install -qq ./package/forumwright_*_amd64.deb >/dev/null 2>&1
    systemctl --user daemon-reload
    systemctl --user restart uvo-console.service" >"$machines_dir/upgrade.log" 2>&1 ||
    { cat "$machines_dir/upgrade.log"; fail "the upgrade failed"; }
[[ ! -s $machines_dir/upgrade.log ]] || { cat "$machines_dir/upgrade.log"; fail "the upgrade said more than nothing"; }
[[ $(version) == "install ok installed $(dpkg-deb -f "$deb" Version)" ]] || fail "the upgrade did not install: $(version)"
as_root alpha "systemctl start nats-server"
for n in 1 2 3; do
    wait_for 60 eval '[[ $(in_inbox "backlog $n") -ge 1 ]]' || fail "backlog $n was not delivered after the upgrade"
done
as_user alpha "systemctl --user stop uvo-console.service"
for n in 1 2 3; do
    [[ $(in_inbox "backlog $n") == 1 ]] || fail "backlog $n was delivered $(in_inbox "backlog $n") times"
done
echo "upgraded with a backlog, each entry delivered once: $((SECONDS - started)) s"

# Remove, and purge: the programs go, the user's folders stay.
user_files="~/.config/forumwright/relay.conf ~/.local/share/forumwright/Agorant ~/.local/state/forumwright/UVOC"
as_user alpha "sudo apt-get remove -y -qq forumwright" >"$machines_dir/remove.log" 2>&1 ||
    { cat "$machines_dir/remove.log"; fail "apt-get remove failed"; }
[[ $(version) == "deinstall ok config-files "* || $(version) == "" || $(version) == "unknown ok not-installed "* ]] ||
    fail "after remove: $(version)"
as_root alpha "test ! -e /usr/bin/uvo-console && test ! -e /usr/lib/systemd/user/uvo-console.service" ||
    fail "remove left the programs"
as_user alpha "ls -d $user_files >/dev/null" || fail "remove took the user's folders"
# Purge, from the package installed again (removed, nothing of it is left
# to purge).
as_user alpha "sudo apt-get install -qq ./package/forumwright_*_amd64.deb >/dev/null 2>&1"
as_user alpha "sudo apt-get purge -y -qq forumwright" >"$machines_dir/purge.log" 2>&1 ||
    { cat "$machines_dir/purge.log"; fail "apt-get purge failed"; }
as_root alpha "! dpkg-query -W -f '\${Status}' forumwright 2>/dev/null | grep -q installed" || fail "after purge: $(version)"
as_root alpha "test ! -e /usr/share/doc/forumwright" || fail "purge left /usr/share/doc/forumwright"
as_user alpha "ls -d $user_files >/dev/null" || fail "purge took the user's folders"
echo "the package under dpkg passed in $((SECONDS - started)) s"
