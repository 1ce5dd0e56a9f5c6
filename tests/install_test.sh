#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: both programs (the launcher on the
# PATH answers for the program), the relay's user service and its script,
# the icons, a menu entry that desktop-file-validate accepts, a man page
# each and the settings template.
# Usage: install_test.sh <build folder>
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
failures=0
for file in bin/uvo-console bin/forumwright libexec/forumwright/forumwright \
    libexec/forumwright/uvo-console-service libexec/forumwright/folders.sh \
    lib/systemd/user/uvo-console.service share/doc/forumwright/examples/relay.conf \
    share/icons/hicolor/16x16/apps/forumwright.png share/icons/hicolor/32x32/apps/forumwright.png \
    share/applications/forumwright.desktop share/man/man1/forumwright.1.gz share/man/man1/uvo-console.1.gz; do
    [[ -e "$prefix/$file" ]] || { echo "FAIL: no $file" >&2; failures=$((failures + 1)); }
done
grep -qx "ExecStart=$prefix/libexec/forumwright/uvo-console-service" "$prefix/lib/systemd/user/uvo-console.service" ||
    { echo "FAIL: the unit does not name the installed relay script" >&2; failures=$((failures + 1)); }
"$prefix/bin/forumwright" --version | grep -q '^forumwright ' || { echo "FAIL: the launcher does not start the program" >&2; failures=$((failures + 1)); }
desktop-file-validate "$prefix/share/applications/forumwright.desktop" || failures=$((failures + 1))
for page in forumwright uvo-console; do
    zgrep -q '^\.SH NAME' "$prefix/share/man/man1/$page.1.gz" || { echo "FAIL: man page $page" >&2; failures=$((failures + 1)); }
done
((failures == 0)) || exit 1
echo PASS
