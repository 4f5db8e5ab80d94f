#!/usr/bin/env bash
# Builds the service's Debian package (nimbreld) from this build directory with CPack and checks
# what it holds and declares, its systemd unit (its own account, the sandbox), and what its
# maintainer scripts do: they run for real, as root, in a private mount namespace over copies of
# /etc and /var/lib, so the machine's accounts and state are never touched.
#   nimbreld_package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
out=$(mktemp -d /tmp/nimbreld-deb-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$out" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" \
    -D 'CPACK_COMPONENTS_ALL=Unspecified' -D "CPACK_OUTPUT_FILE_PREFIX=$out" >"$out/cpack.log" 2>&1) ||
    { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/nimbreld_*.deb) || fail "no nimbreld package: $(ls "$out")"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/sbin/nimbreld ./usr/lib/systemd/system/nimbreld.service; do
    grep -q " $path\$" <<<"$contents" || fail "$path is not in $(basename "$deb")"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in adduser vesk libssl3; do
    grep -q "\b$package\b" <<<"$depends" || fail "nimbreld does not depend on $package: $depends"
done

# The unit, read from its content (there is no systemd here to ask with systemctl show).
dpkg-deb -x "$deb" "$out/root"
unit=$out/root/usr/lib/systemd/system/nimbreld.service
value() { sed -n "s/^$1=//p" "$unit"; }
[[ $(value User) == nimbrel ]] || fail "the unit's User is '$(value User)', not nimbrel"
[[ $(value SupplementaryGroups) == vesk ]] || fail "the unit's account is not in the group vesk"
[[ $(value ProtectSystem) == strict ]] || fail "ProtectSystem is '$(value ProtectSystem)'"
[[ $(value PrivateTmp) == yes ]] || fail "no PrivateTmp"
[[ $(value SystemCallFilter) == @system-service ]] || fail "SystemCallFilter is '$(value SystemCallFilter)'"
grep -qx "CapabilityBoundingSet=" "$unit" || fail "the capability bounding set is not empty"
[[ $(value RestrictAddressFamilies) == "AF_UNIX AF_INET AF_INET6 AF_NETLINK" ]] ||
    fail "RestrictAddressFamilies is '$(value RestrictAddressFamilies)'"
[[ $(value StateDirectory) == "nimbreld nimbreld/reports" ]] ||
    fail "the state and report directories are not the writable ones: '$(value StateDirectory)'"
grep -q "^ExecStart=/usr/sbin/nimbreld --foreground$" "$unit" || fail "ExecStart: $(value ExecStart)"
if command -v systemd-analyze >/dev/null; then
    # Unknown or misspelt settings are reported here (the missing program is expected).
    warnings=$(systemd-analyze verify "$unit" 2>&1 | grep -v "nimbreld: Command /usr/sbin/nimbreld\|is not executable\|No such file" || true)
    [[ -z $warnings ]] || fail "systemd-analyze verify: $warnings"
fi

mkdir "$out/control"
dpkg-deb -e "$deb" "$out/control"
for script in postinst postrm; do
    sh -n "$out/control/$script" || fail "$script does not parse"
done

# The maintainer scripts for real, where only this test sees what they change.
if [[ $(id -u) -ne 0 ]] || ! command -v unshare >/dev/null || ! command -v adduser >/dev/null; then
    echo "maintainer scripts not run: needs root, unshare and adduser"
    echo "nimbreld package OK"
    exit 0
fi
mkdir -p "$out/etc" "$out/varlib/vesk/nimbreld"
cp -a /etc/. "$out/etc/"
# An older version's state, root's, in the engine's private directory.
echo "old database" >"$out/varlib/vesk/nimbreld/events.db"
chmod 0700 "$out/varlib/vesk" "$out/varlib/vesk/nimbreld"
unshare --mount --propagation private bash -euo pipefail -c '
    out=$1
    mount --bind "$out/etc" /etc
    mount --bind "$out/varlib" /var/lib
    fail() { echo "FAIL: $*"; exit 1; }
    getent group vesk >/dev/null || addgroup --system --quiet vesk  # the vesk package did that
    for run in 1 2; do  # an upgrade runs it again
        "$out/control/postinst" configure >/dev/null || fail "postinst failed (run $run)"
    done
    entry=$(getent passwd nimbrel) || fail "no account nimbrel"
    IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
    ((uid > 0 && uid < 1000)) || fail "nimbrel is not a system account: uid $uid"
    [[ $home == /var/lib/nimbreld && $shell == /usr/sbin/nologin ]] || fail "nimbrel: $entry"
    [[ " $(id -nG nimbrel) " == *" vesk "* ]] || fail "nimbrel is not in the group vesk: $(id -nG nimbrel)"
    [[ $(stat -c "%U %a" /var/lib/nimbreld) == "nimbrel 700" ]] ||
        fail "/var/lib/nimbreld: $(stat -c "%U %a" /var/lib/nimbreld)"
    [[ $(stat -c "%U %a" /var/lib/nimbreld/reports) == "nimbrel 700" ]] || fail "no reports directory"
    [[ $(cat /var/lib/nimbreld/events.db) == "old database" && $(stat -c %U /var/lib/nimbreld/events.db) == nimbrel ]] ||
        fail "the older state did not move to /var/lib/nimbreld"
    [[ ! -e /var/lib/vesk/nimbreld ]] || fail "the older state stayed in /var/lib/vesk"
    "$out/control/postrm" purge || fail "postrm purge failed"
    [[ ! -e /var/lib/nimbreld ]] || fail "purge left /var/lib/nimbreld"
' _ "$out"
echo "nimbreld package OK"
