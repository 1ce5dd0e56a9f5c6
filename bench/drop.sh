#!/usr/bin/env bash
# The drop of one entry from inboxes of 1 KB, 1 MB and 100 MB, each beside
# cp of the same file, then sync of the copy and its folder (the drop makes
# its copy durable), then mv over a file of the same size (the drop also
# replaces the inbox and frees the old one); its peak memory beside cp's;
# and ReadFirstEntry on the 100 MB inbox beside a bare open, read of 4 KB
# and close. Each run of the drop and of its floor is a whole process, so
# both pay for starting one. Prints the figure lines of bench.sh.
set -euo pipefail
bench="${BUILD:?BUILD must name a build folder}/bench/drop_bench"
dir=$(mktemp -d "${TMPDIR:-/tmp}/drop-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/work"
export UVO="$dir/work"

# Milliseconds that the command takes, run after the caches have settled.
milliseconds() {
    sync
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e6 }'
}
copy_sync_and_replace() { cp "$1" "$2" && sync "$2" "$(dirname "$2")" && mv "$2" "$3"; }
peak_kb() { /usr/bin/time -f %M -o "$dir/peak" "$@" >/dev/null && cat "$dir/peak"; }
figure() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$(paste -sd' ' "$3")" "$4" "$(paste -sd' ' "$5")"; }

for size in 1024 1048576 104857600; do
    "$bench" make "$dir/source" "$size"
    runs=$((size > 1048576 ? 5 : 15))
    : >"$dir/drop" >"$dir/floor" >"$dir/drop.kb" >"$dir/cp.kb"
    for _ in $(seq "$runs"); do
        cp "$dir/source" "$dir/inbox"
        milliseconds "$bench" drop "$dir/inbox" >>"$dir/drop"
        rm -f "$dir/copy"
        cp "$dir/source" "$dir/old"
        milliseconds copy_sync_and_replace "$dir/source" "$dir/copy" "$dir/old" >>"$dir/floor"
    done
    name=$(numfmt --to=iec --suffix=B "$size")
    figure "drop, ${name} inbox" ms "$dir/drop" "cp + sync + mv of the same file" "$dir/floor"
done

for _ in 1 2 3 4 5; do
    cp "$dir/source" "$dir/inbox"
    peak_kb "$bench" drop "$dir/inbox" >>"$dir/drop.kb"
    rm -f "$dir/copy"
    peak_kb cp "$dir/source" "$dir/copy" >>"$dir/cp.kb"
done
figure "drop, 100MB inbox: peak memory" KB "$dir/drop.kb" "cp of the same file" "$dir/cp.kb"

: >"$dir/read" >"$dir/bare"
for _ in 1 2 3 4 5; do
    read -r first bare < <("$bench" read "$dir/source" 2000)
    echo "$first" >>"$dir/read"
    echo "$bare" >>"$dir/bare"
done
figure "ReadFirstEntry, 100MB inbox" us "$dir/read" "open + read 4 KB + close" "$dir/bare"
