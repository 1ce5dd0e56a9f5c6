# Booted Debian 12 machines for the tests that need a real Debian: systemd
# as PID 1, Debian's own services, a normal user's session, apt-get and
# dpkg. Sourced by those tests, which run as root.
#
# A minimal root file system is made once with debootstrap and cached
# outside the clone (FORUMWRIGHT_MACHINE_CACHE, /var/cache/forumwright-test
# unless set), with the package lists, our package's dependencies
# installed and nats-server's archive fetched (so apt-get works inside
# without a network), and a
# normal user "ada" who may use sudo and whose user manager runs from boot
# (lingering). Each machine boots a copy of it with systemd-nspawn, never
# systemd in a bare namespace of this host's: its own root, so nothing of
# the host is touched (systemd-tmpfiles would empty the host's /tmp); the
# copy is an overlay, so that what a machine writes is all that is written.
#
# The whole test runs in a mount namespace of its own (for the tmpfs that
# systemd-nspawn wants on /run/systemd/nspawn) and its machines share a
# network of their own: a bridge in a network namespace that the test
# makes, one veth pair per machine, addresses that exist nowhere else.
# Everything goes when the test ends, whatever happened.
#
# Use: machines_setup DEB, then machine_boot NAME... (all at once, so each
# knows the others' names), then as_root NAME SCRIPT or as_user NAME SCRIPT.

machines_cache=${FORUMWRIGHT_MACHINE_CACHE:-/var/cache/forumwright-test}
machines_user=ada

# Re-enters the calling script in a mount namespace of its own.
machines_enter() {
    [[ $(id -u) -eq 0 ]] || { echo "SKIP: booted machines need root"; exit 77; }
    for tool in debootstrap systemd-nspawn nsenter ip; do
        command -v "$tool" >/dev/null ||
            { echo "SKIP: no $tool (./test-machines.sh installs it)"; exit 77; }
    done
    if [[ -z ${MACHINES_NAMESPACE:-} ]]; then
        exec env MACHINES_NAMESPACE=1 unshare -m --propagation private "$0" "$@"
    fi
    mkdir -p /run/systemd/nspawn
    mount -t tmpfs tmpfs /run/systemd/nspawn
    machines_dir=$(mktemp -d /var/tmp/forumwright-machines.XXXXXX)
    machines_net=f38-$$
    ip netns add "$machines_net"
    ip -n "$machines_net" link add bridge type bridge
    ip -n "$machines_net" link set bridge up
    declare -gA machine_leader=() machine_nspawn=() machine_address=()
    trap machines_end EXIT
    trap 'exit 1' INT TERM
}

# Stops every machine and removes their copies and their network; shows
# the end of each console on failure. Killing a container's PID 1 ends
# every process of it at once: its copy is thrown away, so nothing needs
# an orderly shutdown.
machines_end() {
    local status=$?
    set +e
    local name
    for name in "${!machine_leader[@]}"; do kill -KILL "${machine_leader[$name]}" 2>/dev/null; done
    for name in "${!machine_nspawn[@]}"; do
        kill -TERM "${machine_nspawn[$name]}" 2>/dev/null
        wait "${machine_nspawn[$name]}" 2>/dev/null
        if [[ $status -ne 0 && -e $machines_dir/$name.console ]]; then
            echo "--- the console of $name (last lines)" >&2
            tail -n 10 "$machines_dir/$name.console" >&2
        fi
    done
    ip netns delete "$machines_net"
    for name in "${!machine_nspawn[@]}"; do umount "$(machine_root "$name")"; done
    rm -rf "$machines_dir"
    exit "$status"
}

# chroot with the kernel's file systems that apt-get and dpkg want.
machines_chroot() {
    local root=$1
    shift
    mount -t proc proc "$root/proc"
    local status=0
    DEBIAN_FRONTEND=noninteractive chroot "$root" "$@" || status=$?
    umount "$root/proc"
    return "$status"
}

# Makes the cached root file system when missing; then makes sure it holds
# the archives that `deb` and nats-server need.
machines_setup() {
    local deb=$1 root=$machines_cache/debian12
    mkdir -p "$machines_cache"
    exec {lock}>"$machines_cache/lock"
    flock "$lock"
    if [[ ! -d $root ]]; then
        echo "making a Debian 12 root file system in $root (once)"
        rm -rf "$root.new"
        debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,libpam-systemd,sudo \
            bookworm "$root.new" http://deb.debian.org/debian >"$machines_cache/debootstrap.log"
        machines_chroot "$root.new" useradd -m -s /bin/bash -G sudo "$machines_user"
        echo "$machines_user ALL=(ALL) NOPASSWD: ALL" >"$root.new/etc/sudoers.d/$machines_user"
        mkdir -p "$root.new/var/lib/systemd/linger"
        touch "$root.new/var/lib/systemd/linger/$machines_user"
        # The journal kept on disk: one file per user, which journalctl --user reads.
        mkdir -p "$root.new/var/log/journal"
        machines_chroot "$root.new" apt-get update -qq
        mv "$root.new" "$root"
    fi
    # The package's dependencies installed (each machine would fetch the
    # same), and openssl, which the administrator's guide uses; the package
    # itself not; nats-server only fetched.
    cp "$deb" "$root/tmp/package.deb"
    {
        machines_chroot "$root" apt-get install -qq -y --download-only /tmp/package.deb nats-server &&
            machines_chroot "$root" apt-get install -qq -y /tmp/package.deb openssl &&
            machines_chroot "$root" dpkg --purge forumwright
    } >"$machines_cache/packages.log" 2>&1 || { cat "$machines_cache/packages.log" >&2; return 1; }
    rm "$root/tmp/package.deb"
    # The machines see the cache through their overlays: it stays as it is
    # until the test ends, though other tests may use it too.
    flock -s "$lock"
}

# The PID 1 of the container that systemd-nspawn `pid` started, once there.
machines_leader_of() {
    local pid=$1 child
    for _ in $(seq 300); do
        for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
            if [[ $(readlink /proc/"$child"/ns/pid) != $(readlink /proc/self/ns/pid) &&
                $(cat /proc/"$child"/comm 2>/dev/null) == systemd ]]; then
                echo "$child"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Boots each "NAME=ADDRESS" given, on the test's network, and waits until
# each has finished booting. Each knows the others by name.
machine_boot() {
    local named name hosts=$machines_dir/hosts
    printf '127.0.0.1 localhost\n::1 localhost\n' >"$hosts"
    for named in "$@"; do printf '%s %s\n' "${named#*=}" "${named%%=*}" >>"$hosts"; done
    for named in "$@"; do
        name=${named%%=*}
        machine_address[$name]=${named#*=}
        # A copy of its own: the cache below, what the machine writes above.
        local root
        root=$(machine_root "$name")
        mkdir -p "$root" "$machines_dir/$name/upper" "$machines_dir/$name/work"
        mount -t overlay overlay -o "lowerdir=$machines_cache/debian12,upperdir=$machines_dir/$name/upper,workdir=$machines_dir/$name/work" "$root"
        cp "$hosts" "$root/etc/hosts"
        echo "$name" >"$root/etc/hostname"
        systemd-nspawn -q -D "$root" -b --private-network --register=no \
            --keep-unit -M "$name" </dev/null >"$machines_dir/$name.console" 2>&1 &
        machine_nspawn[$name]=$!
    done
    local link=${#machine_address[@]}
    for named in "$@"; do
        name=${named%%=*}
        machine_leader[$name]=$(machines_leader_of "${machine_nspawn[$name]}") ||
            { echo "FAIL: $name did not start" >&2; return 1; }
        local leader=${machine_leader[$name]}
        link=$((link + 1))
        ip -n "$machines_net" link add "v-$link" type veth peer name host0 netns "$leader"
        ip -n "$machines_net" link set "v-$link" master bridge up
        nsenter -t "$leader" -n ip link set lo up
        nsenter -t "$leader" -n ip link set host0 up
        nsenter -t "$leader" -n ip addr add "${machine_address[$name]}/24" dev host0
    done
    for named in "$@"; do
        name=${named%%=*}
        # Until its manager listens, systemctl cannot ask it.
        if ! wait_for 120 machine_booted "$name"; then
            echo "FAIL: $name did not finish booting; its jobs:" >&2
            nsenter -t "${machine_leader[$name]}" -a systemctl list-jobs --no-pager >&2
            return 1
        fi
    done
}

# True once machine `name` has finished booting (running, or degraded by
# a unit that a container cannot run).
machine_booted() {
    local state
    # Asked without --wait: a command that waits inside the container would
    # outlive a timeout here.
    state=$(nsenter -t "${machine_leader[$1]}" -a systemctl is-system-running 2>/dev/null) || true
    [[ $state == running || $state == degraded ]]
}

# Where machine `name`'s root file system is seen from here.
machine_root() {
    echo "$machines_dir/$1/fs"
}

# Runs `script` with bash as root on machine `name`.
as_root() {
    nsenter -t "${machine_leader[$1]}" -a bash -c "$2"
}

# Runs `script` with bash as the user ada on machine `name`, in a login
# session of hers (su -), from her home folder.
as_user() {
    nsenter -t "${machine_leader[$1]}" -a su - "$machines_user" -c "set -e; $2"
}

# Copies `file` into ada's home folder on machine `name`, as hers.
give_user() {
    local name=$1 file=$2 to=${3:-}
    local home
    home=$(machine_root "$name")/home/$machines_user
    mkdir -p "$home/$(dirname "$to/x")"
    cp "$file" "$home/$to"
    as_root "$name" "chown -R $machines_user: /home/$machines_user"
}

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
