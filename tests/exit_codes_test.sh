#!/usr/bin/env bash
# The relay's exit codes, as `uvo-console --help` prints them from their one
# header, are listed with the same words in its manual page and the
# administrator's guide, and the user service restarts the relay for none of
# the lasting ones and for every other.
# Usage: exit_codes_test.sh <uvo-console> <source folder>
set -uo pipefail
relay=$1
page=$2/docs/install/uvo-console.1
guide=$2/docs/admin-guide.md
service=$2/package/uvo-console.service.in
failures=0
codes=$("$relay" --help | sed -n '/^Exit codes:$/,$p' | tail -n +2)
[[ -n $codes ]] || { echo "FAIL: --help lists no exit codes" >&2; exit 1; }
while read -r code meaning; do
    # In the page: ".B <code>" and the meaning on the next line.
    grep -A1 -x "\.B $code" "$page" | grep -qxF -- "$meaning" ||
        { echo "FAIL: the manual page lacks $code \"$meaning\"" >&2; failures=$((failures + 1)); }
    grep -qxF -- "| $code | $meaning |" "$guide" ||
        { echo "FAIL: the administrator's guide lacks | $code | $meaning |" >&2; failures=$((failures + 1)); }
done <<<"$codes"
# No code listed in the page that --help does not give.
listed=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH/p' "$page" | grep -c '^\.B ')
[[ $listed -eq $(wc -l <<<"$codes") ]] || { echo "FAIL: the page lists $listed codes" >&2; failures=$((failures + 1)); }
# "Codes 2 to 8 are lasting": exactly those keep the service from restarting it.
lasting=$("$relay" --help | sed -n 's/^Codes \([0-9]*\) to \([0-9]*\) are lasting.*/\1 \2/p')
[[ -n $lasting ]] || { echo "FAIL: --help names no lasting codes" >&2; failures=$((failures + 1)); }
prevented=$(sed -n 's/^RestartPreventExitStatus=//p' "$service")
[[ -n $lasting && $prevented == "$(seq -s ' ' $lasting)" ]] ||
    { echo "FAIL: the service prevents restarts for \"$prevented\", not codes $lasting" >&2; failures=$((failures + 1)); }
for where in "$page" "$guide"; do
    grep -q "Codes ${lasting% *} to ${lasting#* } are lasting" "$where" ||
        { echo "FAIL: $where does not say which codes are lasting" >&2; failures=$((failures + 1)); }
done
((failures == 0)) || exit 1
echo PASS
