#!/usr/bin/env bash
# The Debian package as an office installs it: made by CPack from this build
# tree, its fields, contents and lintian checked, then unpacked into a
# temporary root (dpkg-deb -x) and used from there by two users (two HOME
# folders) on two simulated machines: a nats-server with the packaged
# example logins, each user's relay run by the service unit's command with
# a settings file and a credentials file, each user's program started from
# the desktop file under Xvfb. A thread typed on one machine
# reaches both; each user has a program folder and WorkDir of their own;
# nothing is written under the install root.
# Usage: package_test.sh <build folder> <send_close_request> <xvfb-session.sh>
set -euo pipefail
build=$1
send_close_request=$2
source "$3"
begin_test lintian.log server.log 'relay-*.log' 'program-*.log' 'home-*/.local/share/forumwright' \
    'home-*/.local/state/forumwright/UVOC' 'home-*/.local/state/forumwright/UVOC/*'

cmake --build "$build" --target forumwright uvo-console compressed_docs >/dev/null
(cd "$build" && cpack -G DEB -B "$folder/deb" >"$folder/cpack.log" 2>&1) || fail "cpack failed"
deb=$(echo "$folder"/deb/forumwright_*_amd64.deb)
[[ -f $deb ]] || fail "no forumwright_<version>_amd64.deb"

# What apt-get needs to pull in every dependency, and nothing run as root
# at install or removal time that could touch the users' files.
[[ $(dpkg-deb --field "$deb" Package) == forumwright ]] || fail "package name"
[[ $(dpkg-deb --field "$deb" Architecture) == amd64 ]] || fail "architecture"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libnats3.4 libqt6core6 libqt6gui6 libqt6widgets6 libstdc++6; do
    [[ $depends == *"$library ("* ]] || fail "Depends lacks $library: $depends"
done
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -Eq 'inst|rm$' <<<"$scripts" && fail "the package has maintainer scripts: $scripts"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in usr/bin/forumwright usr/bin/uvo-console usr/libexec/forumwright/forumwright \
    usr/libexec/forumwright/uvo-console-service usr/lib/systemd/user/uvo-console.service \
    usr/share/man/man1/forumwright.1.gz usr/share/man/man1/uvo-console.1.gz \
    usr/share/applications/forumwright.desktop usr/share/icons/hicolor/16x16/apps/forumwright.png \
    usr/share/icons/hicolor/32x32/apps/forumwright.png usr/share/doc/forumwright/copyright \
    usr/share/doc/forumwright/examples/relay.conf usr/share/doc/forumwright/examples/forum-logins.conf \
    usr/share/doc/forumwright/examples/trial.conf \
    usr/share/doc/forumwright/user-guide.md usr/share/doc/forumwright/admin-guide.md \
    usr/share/metainfo/org.example.forumwright.metainfo.xml; do
    grep -qxF "./$path" <<<"$contents" || fail "the package lacks $path"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$contents" || true)
[[ -z $outside ]] || fail "the package installs outside /usr: $outside"
lintian --fail-on error,warning "$deb" >"$folder/lintian.log" 2>&1 || fail "lintian"

root=$folder/root
dpkg-deb -x "$deb" "$root"
metainfo=$root/usr/share/metainfo/org.example.forumwright.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >"$folder/appstream.log" 2>&1 ||
    fail "appstreamcli: $(cat "$folder/appstream.log")"
grep -qF "<release version=\"$(dpkg-deb --field "$deb" Version)\"" "$metainfo" ||
    fail "the metainfo's release is not the package's version"
listing() { find "$root" -printf '%p %s %T@ %m\n' | sort; }
before=$(listing)

# The unit as systemd reads it, with its command in the unpacked root.
sed "s|^ExecStart=/usr/|ExecStart=$root/usr/|" "$root/usr/lib/systemd/user/uvo-console.service" \
    >"$folder/uvo-console.service"
MANPATH=$root/usr/share/man systemd-analyze verify "$folder/uvo-console.service" ||
    fail "systemd-analyze verify reports the unit"
service_command=$(sed -n 's/^ExecStart=//p' "$folder/uvo-console.service")

# The server, as the README sets it up with the packaged logins; the
# administrator makes the stream.
cp "$root/usr/share/doc/forumwright/examples/forum-logins.conf" "$folder/"
printf 'host: 127.0.0.1\nport: -1\njetstream { store_dir: "%s" }\ninclude ./forum-logins.conf\n' \
    "$folder/store" >"$folder/server.conf"
nats-server -c "$folder/server.conf" >"$folder/server.log" 2>&1 &
server_port() { grep -o 'client connections on 127.0.0.1:[0-9]*' "$folder/server.log" | grep -o '[0-9]*$'; }
wait_for 20 server_port || fail "nats-server did not start"
url="nats://127.0.0.1:$(server_port)"
printf 'forum-admin\nexample-admin-secret\n' >"$folder/admin"
chmod 600 "$folder/admin"
"$root/usr/bin/uvo-console" --create-stream --server "$url" --credentials "$folder/admin" \
    2>"$folder/create.log" || fail "the administrator could not create the stream: $(cat "$folder/create.log")"

# as_user N COMMAND...: runs COMMAND in place of the shell (so that the
# session ends it by its process id) as the user of machine N would, with
# the installed programs on the PATH and none of the test's own settings.
as_user() {
    local home=$folder/home-$1
    shift
    exec env -u UVO -u TEMP -u TMP -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
        HOME="$home" PATH="$root/usr/bin:$PATH" XDG_RUNTIME_DIR="$folder/runtime" LC_ALL=C.UTF-8 "$@"
}
mkdir -m 700 "$folder/runtime"
for machine in 1 2; do
    settings=$folder/home-$machine/.config/forumwright
    mkdir -p "$settings"
    printf 'office-%s\nexample-office-%s-secret\n' $machine $machine >"$settings/credentials"
    chmod 600 "$settings/credentials"
    cat >"$settings/relay.conf" <<SETTINGS
# As the README says: the server and the CA are usually the administrator's.
server = "$url"
machine = office-$machine
credentials = $settings/credentials
SETTINGS
    as_user $machine "$service_command" 2>"$folder/relay-$machine.log" &
    wait_for 20 grep -q "connected to" "$folder/relay-$machine.log" || fail "relay $machine did not connect"
done

start_xvfb
desktop_command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/forumwright.desktop")
declare -A program
for machine in 1 2; do
    as_user $machine $desktop_command >"$folder/program-$machine.log" 2>&1 &
    program[$machine]=$!
    own=$folder/home-$machine/.local/share/forumwright
    wait_for 20 window_of "${program[$machine]}" '^Writer$' || fail "no Writer window for user $machine"
    [[ $(readlink "/proc/${program[$machine]}/exe") == "$own/forumwright" ]] ||
        fail "user $machine's program runs from $(readlink "/proc/${program[$machine]}/exe")"
    cmp -s "$own/forumwright" "$root/usr/libexec/forumwright/forumwright" ||
        fail "user $machine's program is not the installed one"
    wait_for 20 test -e "$own/Agorant" || fail "user $machine's program never polled its inbox"
done

# The second program's windows, shown last, lie on top of the first's.
writer=$(window_of "${program[2]}" '^Writer$')
xdotool mousemove --window "$writer" 40 20 click 1
xdotool type "Lunch across machines"
xdotool mousemove --window "$writer" 150 74 click 1
for machine in 1 2; do
    wait_for 30 grep -q "^Lunch across machines" "$folder/home-$machine/.local/share/forumwright/0.Thread" ||
        fail "the thread did not reach user $machine's list"
done

for machine in 1 2; do
    "$send_close_request" "$(window_of "${program[$machine]}" '^Writer$')"
    wait_for 10 bash -c "! kill -0 ${program[$machine]}" || fail "user $machine's program still runs"
    home=$folder/home-$machine
    for own in "$home/.local/share/forumwright" "$home/.local/state/forumwright"; do
        [[ $(stat -c %a "$own") == 700 ]] || fail "$own is not the user's alone"
    done
    extra=$(ls -A "$home/.local/share/forumwright" | grep -Ev '^(forumwright|Agorant|[0-9a-f]+\.Thread)$' || true)
    [[ -z $extra ]] || fail "user $machine's program folder holds $extra"
    [[ -e $home/.local/state/forumwright/UVOC/Spool.mark ]] || fail "user $machine's relay did not serve their WorkDir"
done
[[ $(listing) == "$before" ]] || fail "something was written under the install root: $(diff <(echo "$before") <(listing))"
echo PASS
