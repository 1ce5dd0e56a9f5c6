#!/usr/bin/env bash
# The drop of one entry from inboxes of 1 KB, 1 MB and 100 MB, against three
# floors: cp of the same file; cp then sync of the copy and its folder, since
# the drop makes its copy durable and cp does not; and that followed by mv
# over a file of the same size, since the drop also replaces the inbox and
# frees the old one. Then ReadFirstEntry on the 100 MB inbox against a bare
# read of the same bytes, and the drop's peak memory.
# Every time is the median of several runs of a whole process, so cp and the
# drop both pay for starting one. BUILD names a Release build folder.
set -euo pipefail
bench="${BUILD:?BUILD must name a build folder}/storage/drop_bench"
dir=$(mktemp -d "${TMPDIR:-/tmp}/drop-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/work"
export UVO="$dir/work"

# Microseconds that the command takes, run after the caches have settled.
microseconds() {
    sync
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
copy_and_sync() { cp "$1" "$2" && sync "$2" "$(dirname "$2")"; }
copy_sync_and_replace() { copy_and_sync "$1" "$2" && mv "$2" "$3"; }

format='%-6s %8s %7s %8s %11s %8s %13s %16s %8s\n'
printf "$format" inbox "drop ms" "cp ms" "+sync ms" "+sync+mv ms" "drop/cp" "drop/cp+sync" \
    "drop/cp+sync+mv" "peak KB"
for size in 1024 1048576 104857600; do
    "$bench" make "$dir/source" "$size"
    runs=$((size > 1048576 ? 5 : 15))
    : >"$dir/drop" >"$dir/cp" >"$dir/cpsync" >"$dir/cpsyncmv"
    for _ in $(seq "$runs"); do
        cp "$dir/source" "$dir/inbox"
        microseconds "$bench" drop "$dir/inbox" >>"$dir/drop"
        rm -f "$dir/copy"
        microseconds cp "$dir/source" "$dir/copy" >>"$dir/cp"
        rm -f "$dir/copy"
        microseconds copy_and_sync "$dir/source" "$dir/copy" >>"$dir/cpsync"
        rm -f "$dir/copy"
        cp "$dir/source" "$dir/old"
        microseconds copy_sync_and_replace "$dir/source" "$dir/copy" "$dir/old" >>"$dir/cpsyncmv"
    done
    cp "$dir/source" "$dir/inbox"
    peak=$("$bench" drop "$dir/inbox")
    drop=$(median <"$dir/drop")
    cp=$(median <"$dir/cp")
    cpsync=$(median <"$dir/cpsync")
    cpsyncmv=$(median <"$dir/cpsyncmv")
    printf "$format" "$(numfmt --to=iec "$size")" "$drop" "$cp" "$cpsync" "$cpsyncmv" \
        "$(ratio "$drop" "$cp")" "$(ratio "$drop" "$cpsync")" "$(ratio "$drop" "$cpsyncmv")" "$peak"
done

read -r first bare < <("$bench" read "$dir/source" 1000)
echo "ReadFirstEntry on the 100 MB inbox: ${first} us; open, read, close of its bytes:" \
    "${bare} us; ratio $(ratio "$first" "$bare")"
