#!/usr/bin/env bash
# Builds the viewer's, the setup utility's and the monitoring service's Debian packages from this
# build directory and checks what they declare: the viewer (nimbrel) needs nothing of the engine,
# so a workstation gets none of it; the setup utility lives with the engine it installs; the
# service enables and starts its unit on installation and stops it on removal, the Debian way.
#   viewer_and_service_package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
out=$(mktemp -d /tmp/vesk-deb-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The engine too: the service's library dependency is resolved against its shlibs.
(cd "$out" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" \
    -D 'CPACK_COMPONENTS_ALL=engine;viewer;setup;Unspecified' -D "CPACK_OUTPUT_FILE_PREFIX=$out" \
    >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack failed"; }
viewer=$(ls "$out"/nimbrel_*.deb) || fail "no nimbrel package: $(ls "$out")"
setup=$(ls "$out"/vesk-setup_*.deb) || fail "no vesk-setup package: $(ls "$out")"
service=$(ls "$out"/nimbreld_*.deb) || fail "no nimbreld package: $(ls "$out")"

# The viewer: its program and what its libraries need, no engine package, no engine file.
depends=$(dpkg-deb -f "$viewer" Depends)
echo "nimbrel depends on: $depends"
! grep -qE '(^|[ ,])(vesk|vesk-dev|vesk-setup|nimbreld)([ ,(]|$)' <<<"$depends" ||
    fail "the viewer depends on the engine: $depends"
for library in libqt6widgets6 libcurl; do
    grep -q "\b$library" <<<"$depends" || fail "nimbrel does not depend on $library: $depends"
done
contents=$(dpkg-deb -c "$viewer")
grep -q ' ./usr/bin/nimbrelgui$' <<<"$contents" || fail "nimbrelgui is not in the viewer's package"
! grep -qE 'vesk\.sys|libvesklib|/setup$|veskd|nimbreld' <<<"$contents" ||
    fail "engine files in the viewer's package: $contents"

# The setup utility beside the driver image it installs, which the engine's package brings.
grep -q ' ./usr/lib/vesk/setup$' <<<"$(dpkg-deb -c "$setup")" || fail "setup is not in vesk-setup"
grep -q "vesk (= " <<<"$(dpkg-deb -f "$setup" Depends)" || fail "vesk-setup does not depend on vesk"

# The service: its unit, and maintainer scripts that enable, start, stop and forget it.
grep -q ' ./usr/lib/systemd/system/nimbreld.service$' <<<"$(dpkg-deb -c "$service")" ||
    fail "no unit in the nimbreld package"
service_depends=$(dpkg-deb -f "$service" Depends)
for package in vesk init-system-helpers; do
    grep -q "\b$package\b" <<<"$service_depends" || fail "nimbreld does not depend on $package"
done
mkdir "$out/control"
dpkg-deb -e "$service" "$out/control"
for script in postinst prerm postrm; do
    [[ -x $out/control/$script ]] || fail "no executable $script in the nimbreld package"
    sh -n "$out/control/$script" || fail "$script does not parse"
done

# Each script run against stand-ins of the helpers, which record what they were asked and answer
# as on a first installation (was-enabled is true then): the sequence dh_installsystemd would
# run. (No systemd here, so nothing is started: the start is checked where systemd is said to
# run, through a root of its own below.)
fake=$out/bin
mkdir "$fake"
# The account and state directory commands are stand-ins too: this runs on the real machine (the
# nimbreld package test runs them for real, in a mount namespace of its own).
for helper in deb-systemd-helper deb-systemd-invoke systemctl adduser getent mkdir chown chmod mv rm; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' \
        "$helper" "$out/calls" >"$fake/$helper"
    chmod +x "$fake/$helper"
done
run() {  # script, arguments...
    : >"$out/calls"
    PATH=$fake:$PATH sh "$out/control/$1" "${@:2}" || fail "$1 $* failed"
    cat "$out/calls"
}
calls=$(run postinst configure)
grep -qx "deb-systemd-helper enable nimbreld.service" <<<"$calls" ||
    fail "postinst configure does not enable the unit: $calls"
calls=$(run prerm remove)
calls=$(run postrm remove)
grep -qx "deb-systemd-helper mask nimbreld.service" <<<"$calls" || fail "postrm remove: $calls"
calls=$(run postrm purge)
grep -qx "deb-systemd-helper purge nimbreld.service" <<<"$calls" || fail "postrm purge: $calls"
# Where systemd runs, installation starts the service (restarts it on an upgrade) and removal
# stops it: the scripts test for /run/systemd/system, read here through a copy that points there.
for script in postinst prerm; do
    sed "s|/run/systemd/system|$out|g" "$out/control/$script" >"$out/control/$script.systemd"
done
: >"$out/calls"
PATH=$fake:$PATH sh "$out/control/postinst.systemd" configure || fail "postinst failed"
grep -qx "deb-systemd-invoke start nimbreld.service" "$out/calls" ||
    fail "postinst does not start the service: $(cat "$out/calls")"
: >"$out/calls"
PATH=$fake:$PATH sh "$out/control/postinst.systemd" configure 1.0.0 || fail "postinst failed"
grep -qx "deb-systemd-invoke restart nimbreld.service" "$out/calls" ||
    fail "an upgrade does not restart the service: $(cat "$out/calls")"
: >"$out/calls"
PATH=$fake:$PATH sh "$out/control/prerm.systemd" remove || fail "prerm failed"
grep -qx "deb-systemd-invoke stop nimbreld.service" "$out/calls" ||
    fail "removal does not stop the service: $(cat "$out/calls")"
echo "viewer, setup and service packages OK"
