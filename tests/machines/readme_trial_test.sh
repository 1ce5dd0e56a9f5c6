#!/usr/bin/env bash
# The README's "Five minutes across two machines", word for word, as a
# normal user on two booted Debian 12 machines, alpha and beta, after the
# package went in as its "Install" says (the package built on this host,
# in the user's checkout as build-package/). Ends with a thread sent on
# each machine in the other's inbox, which its program's list shows.
# Usage: readme_trial_test.sh <source folder> <package>
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/machines.sh"
machines_enter "$@"
source_folder=$(readlink -f "$1")
deb=$(readlink -f "$2")
[[ -f $deb ]] || { echo "SKIP: no package $2 (scripts/build-package.sh makes it)"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# readme_block SECTION N: the README's Nth indented block under "## SECTION".
readme_block() {
    awk -v section="## $1" -v n="$2" '
        /^## / { inside = ($0 == section) }
        inside && /^    / { if (!in_block) { block++; in_block = 1 } if (block == n) print substr($0, 5); next }
        { in_block = 0 }' "$source_folder/README.md"
}
# run_block WHERE SECTION N [FROM]: runs that block (from its line FROM on)
# as the user on WHERE, said first.
run_block() {
    local text
    text=$(readme_block "$2" "$3" | tail -n +"${4:-1}")
    [[ -n $text ]] || fail "the README has no block $3 under \"$2\""
    echo "== on $1, $2, block $3:"
    sed 's/^/   $ /' <<<"$text"
    as_user "$1" "$text" >"$machines_dir/$1.block" 2>&1 || { cat "$machines_dir/$1.block"; fail "that block failed on $1"; }
    cat "$machines_dir/$1.block"
}

started=$SECONDS
machines_setup "$deb"
machine_boot alpha=10.38.0.1 beta=10.38.0.2
echo "set up and booted in $((SECONDS - started)) s"

for machine in alpha beta; do
    give_user "$machine" "$deb" build-package
    # Its first line, which builds the package, ran on this host.
    [[ $(readme_block Install 1 | head -n 1) == scripts/build-package.sh ]] ||
        fail "the README's install block changed: $(readme_block Install 1)"
    run_block "$machine" Install 1 2
    run_block "$machine" Install 2
    as_user "$machine" "systemctl --user --quiet is-active uvo-console.service" ||
        fail "the relay's service is not active on $machine"
done
echo "installed in $((SECONDS - started)) s"

run_block alpha "Five minutes across two machines" 1
for machine in alpha beta; do
    run_block "$machine" "Five minutes across two machines" 2
done
for machine in alpha beta; do
    wait_for 60 as_user "$machine" \
        "journalctl --user -u uvo-console | grep -q 'connected to nats://alpha:4222 as machine $machine'" ||
        { as_user "$machine" "journalctl --user -u uvo-console" || true; fail "$machine's relay did not say it connected"; }
done

# What the program does when it starts (its inbox of the forum) and on
# "New thread" (an entry in the console's queue).
send_thread() {
    as_user "$1" "queue=~/.local/state/forumwright/UVOC/Input.POF
        exec {queued}>>\$queue; flock \$queued
        printf -- '--- Entry 1\r\nSPREAD Agorant:MSG; %s\r\n' '$2' >&\$queued"
}
for machine in alpha beta; do
    as_user "$machine" "mkdir -p ~/.local/share/forumwright; : >~/.local/share/forumwright/Agorant"
done
send_thread alpha "Lunch from alpha"
send_thread beta "Lunch from beta"
for pair in "alpha beta" "beta alpha"; do
    read -r from to <<<"$pair"
    wait_for 30 as_user "$to" "grep -q 'MSG; Lunch from $from' ~/.local/share/forumwright/Agorant" ||
        fail "the thread sent on $from is not in $to's inbox"
done
echo "the README's trial passed in $((SECONDS - started)) s"
