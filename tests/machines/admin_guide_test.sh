#!/usr/bin/env bash
# Every shell block of docs/admin-guide.md, in order, on booted Debian 12
# machines, without stand-ins: your own machine ("admin"), the one server
# forum.example.org, the three n1 to n3.example.org, and the desktops
# office-1 and office-2, all on one network of the test's own where each
# knows the others by the guide's host names. Servers run as Debian's own
# nats-server service with the guide's configuration, TLS and logins; each
# desktop has the package and a normal user, whose relay is the real user
# service. A block runs where its first line says, as root (su -) or as the
# user (su - ada; on your own machine in ~/forum-folder); the folder the
# guide has you copy to a machine as ~/forum is copied there first.
# After each section that started or restarted the relays, a thread sent
# on office-1 must reach office-2's inbox.
# Usage: admin_guide_test.sh <source folder> <package>
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/machines.sh"
machines_enter "$@"
source_folder=$(readlink -f "$1")
deb=$(readlink -f "$2")
[[ -f $deb ]] || { echo "SKIP: no package $2 (scripts/build-package.sh makes it)"; exit 77; }
fail() {
    echo "FAIL: $*" >&2
    for machine in office-1 office-2; do
        echo "--- the relay's journal on $machine" >&2
        as_user "$machine" "systemctl --user status uvo-console.service --no-pager | head -n 5" >&2 || true
        as_user "$machine" "journalctl --user -u uvo-console --no-pager | tail -n 15" >&2 || true
    done
    exit 1
}

started=$SECONDS
machines_setup "$deb"
machine_boot admin=10.38.0.10 forum.example.org=10.38.0.20 n1.example.org=10.38.0.21 \
    n2.example.org=10.38.0.22 n3.example.org=10.38.0.23 office-1=10.38.0.31 office-2=10.38.0.32
echo "seven machines set up and booted in $((SECONDS - started)) s"
# The package where the guide installs it from: root's home folder.
for machine in admin office-1 office-2; do cp "$deb" "$(machine_root "$machine")/root/"; done
as_user admin "mkdir -p ~/forum-folder"
# Each office machine's program has made its inbox of the forum.
for machine in office-1 office-2; do
    as_user "$machine" "mkdir -p -m 700 ~/.local/share/forumwright; : >~/.local/share/forumwright/Agorant"
done

source "$source_folder/tests/tools/guide-blocks.sh"

# run_block PLACE TEXT: as root, as the user, or in your forum folder, as
# its first line says, with your folder for PLACE copied as ~/forum.
run_block() {
    local place=$1 text=$2 first who home
    first=$(head -n 1 <<<"$text")
    case $first in
    *', as root'*) who=root home=/root ;;
    *'in your forum folder'*) who=ada home=/home/ada text="cd ~/forum-folder; $text" ;;
    *', as the user'*) who=ada home=/home/ada ;;
    *) fail "a block does not say as whom it runs: $first" ;;
    esac
    local yours
    yours=$(machine_root admin)/home/ada/forum-folder/$place
    if [[ $place != admin && -d $yours ]]; then
        rm -rf "$(machine_root "$place")$home/forum"
        cp -rT "$yours" "$(machine_root "$place")$home/forum"
        as_root "$place" "chown -R $who: $home/forum"
    fi
    echo "== on $place, as $who: $first"
    nsenter -t "${machine_leader[$place]}" -a su - "$who" -c "set -e; $text" >"$machines_dir/block.log" 2>&1 ||
        { cat "$machines_dir/block.log"; fail "the block on $place failed: $first"; }
    sed 's/^/   /' "$machines_dir/block.log" | tail -n 5
}

# Both relays are connected as often as they started; then a thread sent
# on office-1 reaches office-2's inbox.
messages=0
connected() {
    local log
    log=$(as_user "$1" "journalctl --user -u uvo-console --no-pager")
    local starts
    starts=$(grep -c "uvo-console: started" <<<"$log")
    ((starts > 0)) && [[ $(grep -c "uvo-console: connected to" <<<"$log") == "$starts" ]]
}
check_delivery() {
    messages=$((messages + 1))
    for machine in office-1 office-2; do
        wait_for 120 connected "$machine" || fail "$machine's relay did not connect"
    done
    as_user office-1 "queue=~/.local/state/forumwright/UVOC/Input.POF
        exec {queued}>>\$queue; flock \$queued
        printf -- '--- Entry 1\r\nSPREAD Agorant:MSG; Lunch %s\r\n' $messages >&\$queued"
    wait_for 60 as_user office-2 "grep -qE 'MSG; Lunch $messages\\s*\$' ~/.local/share/forumwright/Agorant" ||
        fail "\"Lunch $messages\" did not reach office-2"
    echo "== \"Lunch $messages\" sent on office-1 reached office-2: $((SECONDS - started)) s"
}

# What a section's text says the relays' logs show: each "connected to
# URL" it quotes, in both desktops' journals.
end_section() {
    local said
    said=$(tr '\n' ' ' <<<"$1" | grep -o '"connected to [^"]*"' | tr -d '"') || return 0
    while IFS= read -r quote; do
        for machine in office-1 office-2; do
            as_user "$machine" "journalctl --user -u uvo-console | grep -qF 'uvo-console: $quote'" ||
                fail "the guide says the log shows \"$quote\"; $machine's does not"
        done
        echo "== both relays' logs say \"$quote\", as the guide says"
    done <<<"$said"
}

run_guide "$source_folder/docs/admin-guide.md"
((blocks >= 10)) || fail "only $blocks blocks found"
((messages >= 2)) || fail "only $messages deliveries checked"
echo "the administrator's guide passed on booted machines: $blocks blocks, $messages messages, $((SECONDS - started)) s"
