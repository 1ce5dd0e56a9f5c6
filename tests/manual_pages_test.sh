#!/usr/bin/env bash
# Each program's manual page describes, under OPTIONS, exactly the options
# that its --help names, no more and no fewer.
# Usage: manual_pages_test.sh <forumwright> <uvo-console> <source folder>
set -uo pipefail
failures=0
for program in "$1" "$2"; do
    name=$(basename "$program")
    page=$3/docs/install/$name.1
    helped=$("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    # An option's entry: ".TP", then ".B \-\-name" or ".BI \-\-name " ARG"".
    described=$(sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$page" | grep -A1 -x '\.TP' |
        sed -n 's/^\.BI\{0,1\} \(\\-\\-[a-z\\-]*\).*/\1/p' | sed 's/\\-/-/g' | sort -u)
    [[ -n $helped ]] || { echo "FAIL: $name --help names no option" >&2; failures=$((failures + 1)); }
    if [[ $helped != "$described" ]]; then
        echo "FAIL: $name: --help and the manual page differ (< --help, > page):" >&2
        diff <(echo "$helped") <(echo "$described") >&2
        failures=$((failures + 1))
    fi
done
((failures == 0)) || exit 1
echo PASS
