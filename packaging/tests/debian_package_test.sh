#!/usr/bin/env bash
# Builds the engine's Debian packages (vesk, vesk-dev) from this build directory with CPack and
# checks what they hold and declare.
#   debian_package_test.sh CPACK BUILD_DIR LIBDIR
set -euo pipefail
cpack=$1 build=$2 libdir=$3
out=$(mktemp -d /tmp/vesk-deb-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Only the engine's components: the viewer and the service have their own packages.
(cd "$out" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" \
    -D 'CPACK_COMPONENTS_ALL=engine;dev' -D "CPACK_OUTPUT_FILE_PREFIX=$out" >"$out/cpack.log" 2>&1) ||
    { cat "$out/cpack.log"; fail "cpack failed"; }
engine=$(ls "$out"/vesk_*.deb) || fail "no vesk package: $(ls "$out")"
dev=$(ls "$out"/vesk-dev_*.deb) || fail "no vesk-dev package: $(ls "$out")"

contents=$(dpkg-deb -c "$engine")
echo "$contents"
for path in ./usr/bin/veskd ./usr/bin/vesk-host ./usr/libexec/vesk/vesk-host ./usr/lib/vesk/vesk.sys \
    "./usr/$libdir/libvesklib.so.1" ./usr/lib/systemd/system/vesk.service \
    ./usr/share/man/man1/veskd.1 ./usr/share/man/man8/vesk-host.8; do
    grep -q " $path\( ->.*\)\?$" <<<"$contents" || fail "$path is not in $(basename "$engine")"
done
! grep -q "vesklib.h\|pkgconfig" <<<"$contents" || fail "development files in the engine package"

dev_contents=$(dpkg-deb -c "$dev")
for path in ./usr/include/vesk/vesklib.h "./usr/$libdir/pkgconfig/vesklib.pc" \
    "./usr/$libdir/libvesklib.so"; do
    grep -q " $path\( ->.*\)\?$" <<<"$dev_contents" || fail "$path is not in $(basename "$dev")"
done

# Dependencies found by dpkg-shlibdeps, and the ones declared by hand.
depends=$(dpkg-deb -f "$engine" Depends)
for library in libc6 libstdc++6 libfuse3 libsqlite3 libbpf1 libcap2 fuse3 adduser; do
    grep -q "\b$library\b" <<<"$depends" || fail "vesk does not depend on $library: $depends"
done
grep -q "vesk (= " <<<"$(dpkg-deb -f "$dev" Depends)" || fail "vesk-dev does not depend on vesk"

# The maintainer scripts that register the driver and take it down on removal, and that parse.
control=$(dpkg-deb -I "$engine")
mkdir "$out/control"
dpkg-deb -e "$engine" "$out/control"
for script in postinst prerm postrm; do
    grep -q " $script\b" <<<"$control" || fail "no $script in $(basename "$engine")"
    sh -n "$out/control/$script" || fail "$script does not parse"
done
# Our own postinst and postrm take the place of CPack's, which would run ldconfig: the trigger
# has to, or the loader's cache keeps listing the library after a purge. The shlibs file makes
# packages built against the library depend on this one.
grep -qx "activate-noawait ldconfig" "$out/control/triggers" 2>/dev/null ||
    fail "no ldconfig trigger in $(basename "$engine")"
grep -qx "libvesklib 1 vesk (>= [0-9.]*)" "$out/control/shlibs" 2>/dev/null ||
    fail "no shlibs entry for libvesklib.so.1: $(cat "$out/control/shlibs" 2>&1)"

# The programs, the library and the driver image are stripped, and the host still finds the
# driver's entry point. (Each output is read whole before grep -q, which stops at the match: with
# pipefail the writer's SIGPIPE would decide the result.)
dpkg-deb -x "$engine" "$out/root"
for path in usr/bin/veskd usr/libexec/vesk/vesk-host "usr/$libdir/libvesklib.so.1" usr/lib/vesk/vesk.sys; do
    ! grep -q '\.debug_info' <<<"$(readelf -S --wide "$out/root/$path")" || fail "$path is not stripped"
done
grep -q ' DriverEntry$' <<<"$(readelf --dyn-syms --wide "$out/root/usr/lib/vesk/vesk.sys")" ||
    fail "vesk.sys lost its entry point"
echo "Debian packages OK"
