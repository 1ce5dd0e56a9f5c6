#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: both programs (the link on the PATH
# finds the program in its own folder), the icons, a menu entry that
# desktop-file-validate accepts, and a man page each.
# Usage: install_test.sh <build folder>
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
failures=0
for file in bin/uvo-console bin/forumwright libexec/forumwright/forumwright \
    share/icons/hicolor/16x16/apps/forumwright.png share/icons/hicolor/32x32/apps/forumwright.png \
    share/applications/forumwright.desktop share/man/man1/forumwright.1 share/man/man1/uvo-console.1; do
    [[ -e "$prefix/$file" ]] || { echo "FAIL: no $file" >&2; failures=$((failures + 1)); }
done
[[ $(ls "$prefix/libexec/forumwright") == forumwright ]] || { echo "FAIL: the program's folder holds more" >&2; failures=$((failures + 1)); }
"$prefix/bin/forumwright" --version | grep -q '^forumwright ' || { echo "FAIL: the link does not start the program" >&2; failures=$((failures + 1)); }
desktop-file-validate "$prefix/share/applications/forumwright.desktop" || failures=$((failures + 1))
for page in forumwright uvo-console; do
    grep -q '^\.SH NAME' "$prefix/share/man/man1/$page.1" || { echo "FAIL: man page $page" >&2; failures=$((failures + 1)); }
done
((failures == 0)) || exit 1
echo PASS
