#!/usr/bin/env bash
# Installs the engine's Debian package on a clean Debian 12 (bookworm) made with debootstrap,
# checks what it installed and what its maintainer scripts did (and those of the monitoring
# service's package, which enables its unit), removes and purges it, and checks that the system is
# as it was before; and that the viewer's package would bring none of the engine with it. Run by hand, as root, before a release: it downloads a
# minimal Debian (a few minutes) and builds nothing.
#
#   scripts/check-deb-install.sh [options] build/packages/vesk_VERSION_ARCH.deb
#     --dev DEB       the vesk-dev package to install beside it (default: the vesk-dev_*.deb
#                     next to the vesk package, when there is one)
#     --service DEB   the nimbreld package, likewise (default: nimbreld_*.deb next to it)
#     --viewer DEB    the nimbrel package, likewise (default: nimbrel_*.deb next to it)
#     --dir DIR       an empty or missing directory for the clean system (default: a new one under
#                     /var/tmp); it is deleted at the end
#     --tarball FILE  unpack the base system from a debootstrap --make-tarball file instead of
#                     downloading it (for running the check several times)
#     --mirror URL    the Debian mirror (default http://deb.debian.org/debian)
#     --keep          keep the system afterwards to look around in it
#
# Exit status: 0 every check passed, 1 a check failed, 2 wrong use or the clean system could not
# be made.
#
# Everything inside runs in its own mount and process namespaces: the driver host that the check
# starts and stops in the chroot cannot see or signal this machine's processes, and the chroot's
# /proc, /sys and /dev mounts end with the namespace even if the script is killed; they are also
# unmounted explicitly before the directory is deleted, and the deletion never crosses into another
# file system.
set -euo pipefail

usage() { sed -n '8,19p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-2}"; }

if [[ ${1:-} == --inside ]]; then
    inside=1
    shift
else
    inside=0
fi

# ---------------------------------------------------------------------------------------------
# Outside: arguments, the base system, the namespaces, the clean-up.
if ((!inside)); then
    deb="" dev="" dir="" tarball="" keep=0 dev_given=0 service="" service_given=0 viewer="" viewer_given=0
    mirror=http://deb.debian.org/debian
    while (($#)); do
        case $1 in
            --dev) dev=$2 dev_given=1; shift 2 ;;
            --service) service=$2 service_given=1; shift 2 ;;
            --viewer) viewer=$2 viewer_given=1; shift 2 ;;
            --dir) dir=$2; shift 2 ;;
            --tarball) tarball=$2; shift 2 ;;
            --mirror) mirror=$2; shift 2 ;;
            --keep) keep=1; shift ;;
            -h|--help) usage 0 ;;
            -*) echo "unknown option $1" >&2; usage >&2 ;;
            *) [[ -z $deb ]] || usage >&2; deb=$1; shift ;;
        esac
    done
    [[ -n $deb ]] || usage >&2
    [[ $(id -u) -eq 0 ]] || { echo "check-deb-install: run as root" >&2; exit 2; }
    [[ -f $deb ]] || { echo "check-deb-install: no package $deb" >&2; exit 2; }
    [[ $(dpkg-deb -f "$deb" Package) == vesk ]] || { echo "check-deb-install: $deb is not the vesk package" >&2; exit 2; }
    if ((!dev_given)); then
        dev=$(ls "$(dirname "$deb")"/vesk-dev_"$(dpkg-deb -f "$deb" Version)"_*.deb 2>/dev/null | head -n1 || true)
    fi
    [[ -z $dev || -f $dev ]] || { echo "check-deb-install: no package $dev" >&2; exit 2; }
    version=$(dpkg-deb -f "$deb" Version)
    if ((!service_given)); then
        service=$(ls "$(dirname "$deb")"/nimbreld_"$version"_*.deb 2>/dev/null | head -n1 || true)
    fi
    if ((!viewer_given)); then
        viewer=$(ls "$(dirname "$deb")"/nimbrel_"$version"_*.deb 2>/dev/null | head -n1 || true)
    fi
    for extra in "$service" "$viewer"; do
        [[ -z $extra || -f $extra ]] || { echo "check-deb-install: no package $extra" >&2; exit 2; }
    done
    for tool in debootstrap unshare chroot findmnt; do
        command -v "$tool" >/dev/null || { echo "check-deb-install: $tool is missing (apt-get install debootstrap util-linux)" >&2; exit 2; }
    done
    if [[ -z $dir ]]; then
        dir=$(mktemp -d /var/tmp/vesk-deb-check.XXXXXX)
    else
        mkdir -p "$dir"
        [[ -z $(ls -A "$dir") ]] || { echo "check-deb-install: $dir is not empty" >&2; exit 2; }
    fi
    dir=$(realpath "$dir")
    root=$dir/root

    cleanup() {
        local status=$?
        # The namespace's mounts are gone with it; anything still mounted under the directory was
        # made some other way and keeps the directory from being deleted.
        local mounted
        mounted=$(findmnt -rn -o TARGET | awk -v d="$dir/" 'index($0 "/", d) == 1' || true)
        if [[ -n $mounted ]]; then
            echo "check-deb-install: still mounted, $dir left in place:" >&2
            echo "$mounted" >&2
        elif ((keep)); then
            echo "check-deb-install: the system is kept in $root"
        else
            rm -rf --one-file-system "$dir"
        fi
        exit "$status"
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM

    start=$(date +%s)
    mkdir -p "$root"
    if [[ -n $tarball ]]; then
        echo "== base system from $tarball"
        debootstrap --variant=minbase --unpack-tarball="$(realpath "$tarball")" bookworm "$root" "$mirror" \
            >"$dir/debootstrap.log" 2>&1 || { tail -n 20 "$dir/debootstrap.log"; exit 2; }
    else
        echo "== base system from $mirror"
        debootstrap --variant=minbase bookworm "$root" "$mirror" \
            >"$dir/debootstrap.log" 2>&1 || { tail -n 20 "$dir/debootstrap.log"; exit 2; }
    fi
    echo "   debootstrap: $(($(date +%s) - start)) s, $(du -sh --one-file-system "$root" | cut -f1)"

    mkdir -p "$root/root/packages"
    cp "$deb" "$root/root/packages/"
    [[ -z $dev ]] || cp "$dev" "$root/root/packages/"
    [[ -z $service ]] || cp "$service" "$root/root/packages/"
    [[ -z $viewer ]] || cp "$viewer" "$root/root/packages/"
    cp "$0" "$dir/check.sh"

    status=0
    unshare --mount --pid --fork --propagation private \
        bash "$dir/check.sh" --inside "$root" "$(basename "$deb")" "$(basename "${dev:-}")" "$mirror" \
            "$(basename "${service:-}")" "$(basename "${viewer:-}")" ||
        status=$?
    echo "== $( ((status == 0)) && echo PASS || echo FAIL) in $(($(date +%s) - start)) s"
    exit "$status"
fi

# ---------------------------------------------------------------------------------------------
# Inside the namespaces: mounts, install, checks, remove, purge, compare.
root=$1 deb=$2 dev=$3 mirror=$4 service=${5:-} viewer=${6:-}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok:   $*"; }

mounts=()
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" || umount -l "${mounts[i]}" || true
    done
    mounts=()
}
trap unmount_all EXIT
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
mount -t sysfs -o ro sysfs "$root/sys" && mounts+=("$root/sys")
mount --bind /dev "$root/dev" && mounts+=("$root/dev")
mount -o remount,bind,ro "$root/dev"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
apt() { in_root apt-get -q -y -o Dpkg::Use-Pty=0 "$@"; }

# A list of the system's files: type, mode, owner, size, path. Left out: what the package manager
# keeps about itself (its database, caches, logs), man-db's index (a cache rebuilt by a trigger),
# the shadow tools' backups of the previous /etc/group and the like (written on every group
# change; the group itself is checked by name), and adduser's lock file.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /var/lib/dpkg \
        -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/debconf \
        -o -path /var/cache/ldconfig -o -path /var/cache/man -o -path /var/log -o -path /root/packages \
        -o -path /etc/group- -o -path /etc/gshadow- -o -path /etc/passwd- -o -path /etc/shadow- \
        -o -path /run/adduser \) \
        -prune -o -printf '%y %M %u:%g %s %p\n' | sort -k5
}

install_packages() {
    apt install --no-install-recommends "/root/packages/$deb" ${dev:+"/root/packages/$dev"} \
        ${service:+"/root/packages/$service"} \
        >"$root/../$1.log" 2>&1 || { cat "$root/../$1.log"; fail "apt-get install"; exit 1; }
    grep -iE 'warning|error' "$root/../$1.log" | sed 's/^/   apt: /' || true
}

remove_packages() {  # remove|purge
    apt "$1" vesk ${dev:+vesk-dev} ${service:+nimbreld} >"$root/../$1.log" 2>&1 || { cat "$root/../$1.log"; fail "apt-get $1"; }
    grep -iE 'warning|error' "$root/../$1.log" | sed 's/^/   apt: /' || true
}

# Read whole before matching: grep -q stops reading at the match, and with pipefail the writer's
# SIGPIPE would fail the check at random.
in_loader_cache() { grep -q "libvesklib.so.1 " <<<"$(in_root ldconfig -p)"; }

echo "== packages the check itself uses (part of the clean state)"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
t=$(date +%s)
apt update >/dev/null
apt install --no-install-recommends pkgconf man-db >/dev/null
echo "   apt-get update and pkgconf, man-db: $(($(date +%s) - t)) s"
snapshot >"$root/../before.txt"
echo "   $(wc -l <"$root/../before.txt") paths before"

echo "== apt-get install ./$deb${dev:+ ./$dev}"
t=$(date +%s)
install_packages install
echo "   $(($(date +%s) - t)) s; $(grep -E '^[0-9]+ upgraded' "$root/../install.log")"
echo "   new packages: $(sed -n '/^The following NEW packages/,/^[^ ]/p' "$root/../install.log" | grep '^ ' | xargs)"
status=$(in_root dpkg-query -W -f='${Status}' vesk 2>/dev/null || true)
[[ $status == "install ok installed" ]] && ok "vesk installed" || fail "vesk is '$status'"
echo "   installed size: $(in_root dpkg-query -W -f='${Installed-Size}' vesk) KiB (vesk)${dev:+, $(in_root dpkg-query -W -f='${Installed-Size}' vesk-dev) KiB (vesk-dev)}"

echo "== installed files"
libc=$(ls "$root"/usr/lib/*/libc.so.6 | head -n1)
multiarch=$(basename "$(dirname "$libc")")
expected=(
    /usr/bin/veskd
    /usr/libexec/vesk/vesk-host
    /usr/lib/vesk/vesk.sys
    "/usr/lib/$multiarch/libvesklib.so.1"
    /usr/lib/systemd/system/vesk.service
    /usr/share/doc/vesk/README.md
)
[[ -z $dev ]] || expected+=(/usr/include/vesk/vesklib.h "/usr/lib/$multiarch/pkgconfig/vesklib.pc"
    "/usr/lib/$multiarch/libvesklib.so")
for path in "${expected[@]}"; do
    [[ -e $root$path ]] && ok "$path" || fail "$path is not installed"
done
[[ $(readlink "$root/usr/bin/vesk-host") == ../libexec/vesk/vesk-host ]] && ok "/usr/bin/vesk-host -> ../libexec/vesk/vesk-host" ||
    fail "/usr/bin/vesk-host is not a link to the host"
for page in veskd vesk-host; do
    where=$(in_root man -w "$page" 2>&1) && ok "man -w $page: $where" || fail "man -w $page: $where"
done
in_loader_cache && ok "libvesklib.so.1 in the loader's cache" ||
    fail "libvesklib.so.1 is not in the loader's cache"
missing=$(in_root ldd /usr/bin/veskd /usr/libexec/vesk/vesk-host /usr/lib/vesk/vesk.sys 2>&1 | grep "not found" || true)
[[ -z $missing ]] && ok "every library of veskd, vesk-host and vesk.sys is there" ||
    fail "libraries missing: $missing"
if [[ -n $dev ]]; then
    pc=$(in_root pkg-config --cflags --libs vesklib 2>&1) && ok "pkg-config --cflags --libs vesklib: $pc" ||
        fail "pkg-config: $pc"
fi

echo "== veskd --help"
help_status=0
help=$(in_root veskd --help 2>&1) || help_status=$?
((help_status == 0)) && grep -q "veskd mon --json" <<<"$help" && ok "veskd --help exits 0 ($(wc -l <<<"$help") lines)" ||
    fail "veskd --help exited $help_status: $help"

echo "== what the maintainer scripts did"
group=$(in_root getent group vesk || true)
gid=$(cut -d: -f3 <<<"$group")
[[ -n $group ]] && ((gid < 1000)) && ok "system group vesk ($group)" || fail "no system group vesk: '$group'"
registry=$(in_root stat -c '%a %U:%G' /var/lib/vesk 2>&1) && [[ $registry == "700 root:root" ]] &&
    ok "/var/lib/vesk $registry" || fail "/var/lib/vesk: $registry"
[[ -s $root/var/lib/vesk/registry.db ]] && ok "driver registered (/var/lib/vesk/registry.db)" ||
    fail "the driver is not registered: no /var/lib/vesk/registry.db"
ls -la "$root/var/lib/vesk" | sed 's/^/   /'

# The monitoring service's package enables its unit the Debian way (deb-systemd-helper makes the
# links even where systemd does not run, as in this chroot) and removal takes them away.
wants=/etc/systemd/system/multi-user.target.wants/nimbreld.service
if [[ -n $service ]]; then
    echo "== apt-get install ./$service"
    apt install --no-install-recommends "/root/packages/$service" >"$root/../service.log" 2>&1 ||
        { cat "$root/../service.log"; fail "apt-get install $service"; }
    [[ -L $root$wants ]] && ok "nimbreld.service enabled ($wants)" || fail "nimbreld.service is not enabled"
    [[ -x $root/usr/sbin/nimbreld ]] && ok "/usr/sbin/nimbreld" || fail "/usr/sbin/nimbreld is not installed"
fi

# A running host, as the unit would leave it: removal has to stop it.
load=$(timeout 120 chroot "$root" /usr/bin/veskd load 2>&1) && ok "veskd load: $(head -n1 <<<"$load")" || echo "   veskd load failed here (no FUSE or BPF in the chroot?): $load"
host_pid=$(cat "$root/run/vesk/host.pid" 2>/dev/null || true)

after_install=$(snapshot)

echo "== apt-get remove"
remove_packages remove
status=$(in_root dpkg-query -W -f='${Status}' vesk 2>/dev/null || true)
echo "   vesk is now '$status'"
for path in /usr/bin/veskd /usr/libexec/vesk /usr/lib/vesk /usr/bin/vesk-host "/usr/lib/$multiarch/libvesklib.so.1"; do
    [[ ! -e $root$path && ! -L $root$path ]] && ok "$path removed" || fail "$path is still there after remove"
done
if [[ -n $host_pid ]]; then
    kill -0 "$host_pid" 2>/dev/null && fail "the host ($host_pid) still runs after remove" ||
        ok "the host that was running is stopped"
fi
in_root grep -q " fuse.vesk " /proc/self/mountinfo && fail "a vesk mount is left after remove" || ok "no vesk mount left"
in_loader_cache && fail "the loader's cache still lists libvesklib.so.1 after remove" ||
    ok "libvesklib.so.1 gone from the loader's cache"
[[ -d $root/var/lib/vesk ]] && ok "/var/lib/vesk kept until purge" || fail "/var/lib/vesk removed before purge"
in_root getent group vesk >/dev/null && ok "group vesk kept until purge" || fail "group vesk removed before purge"
if [[ -n $service ]]; then
    [[ ! -e $root$wants ]] && ok "nimbreld.service no longer enabled" || fail "$wants is left after remove"
fi

# Installing again over what removal kept, with every dependency already there: nothing else
# brings the loader's cache up to date this time.
echo "== apt-get install again"
install_packages reinstall
in_loader_cache && ok "libvesklib.so.1 in the loader's cache" || fail "libvesklib.so.1 is not in the loader's cache"
in_root veskd --help >/dev/null 2>&1 && ok "veskd --help exits 0" || fail "veskd --help fails after installing again"
[[ $(in_root getent group | grep -c '^vesk:') == 1 ]] && ok "one group vesk" || fail "group vesk: $(in_root getent group vesk)"

echo "== apt-get purge"
remove_packages purge
status=$(in_root dpkg-query -W -f='${Status}' vesk 2>/dev/null || true)
[[ -z $status || $status == "unknown ok not-installed" ]] && ok "vesk purged" || fail "vesk is '$status' after purge"
for path in /var/lib/vesk /run/vesk; do
    [[ ! -e $root$path ]] && ok "$path removed" || fail "$path is still there after purge"
done
in_root getent group vesk >/dev/null && fail "group vesk still there after purge" || ok "group vesk removed"
in_loader_cache && fail "the loader's cache still lists libvesklib.so.1 after purge" ||
    ok "libvesklib.so.1 not in the loader's cache"

echo "== apt-get autoremove --purge (the dependencies the package pulled in)"
apt autoremove --purge >"$root/../autoremove.log" 2>&1 || { cat "$root/../autoremove.log"; fail "apt-get autoremove"; }
echo "   $(grep -E '^[0-9]+ upgraded' "$root/../autoremove.log")"

echo "== the system compared with before the install"
snapshot >"$root/../after.txt"
if diff -u "$root/../before.txt" "$root/../after.txt" >"$root/../difference.txt"; then
    ok "nothing left behind ($(wc -l <"$root/../after.txt") paths, the same as before)"
else
    fail "the system differs from before the install:"
    grep '^[-+][^-+]' "$root/../difference.txt" | sed 's/^/   /'
fi
echo "   the package had added $(diff <(cut -d' ' -f5- "$root/../before.txt") <(cut -d' ' -f5- <<<"$after_install") |
    grep -c '^>') paths"

# A workstation: the viewer alone. Simulated (its Qt libraries are large): what apt would install
# must hold nothing of the engine.
if [[ -n $viewer ]]; then
    echo "== apt-get install --simulate ./$viewer"
    plan=$(apt install --simulate --no-install-recommends "/root/packages/$viewer" 2>&1) ||
        fail "apt-get cannot install $viewer: $plan"
    engine=$(grep -E '^Inst (vesk|vesk-dev|nimbreld) ' <<<"$plan" || true)
    [[ -z $engine ]] && ok "the viewer brings none of the engine" || fail "the viewer brings: $engine"
fi

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
exit 0
