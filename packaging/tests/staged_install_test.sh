#!/usr/bin/env bash
# Installs the engine and its development files into a staging directory (DESTDIR), checks the
# tree, and runs the installed veskd --help from there.
#   staged_install_test.sh CMAKE BUILD_DIR LIBDIR
set -euo pipefail
cmake=$1 build=$2 libdir=$3
stage=$(mktemp -d /tmp/vesk-stage-XXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*"; find "$stage" | sort; exit 1; }

for component in engine dev; do
    DESTDIR=$stage "$cmake" --install "$build" --prefix /usr --component "$component" >/dev/null
done

expected=(
    usr/bin/veskd
    usr/bin/vesk-host
    usr/libexec/vesk/vesk-host
    usr/lib/vesk/vesk.sys
    "usr/$libdir/libvesklib.so.1"
    "usr/$libdir/libvesklib.so"
    "usr/$libdir/pkgconfig/vesklib.pc"
    usr/include/vesk/vesklib.h
    usr/lib/systemd/system/vesk.service
    usr/share/man/man1/veskd.1
    usr/share/man/man8/vesk-host.8
    usr/share/doc/vesk/README.md
)
for path in "${expected[@]}"; do
    [[ -e $stage/$path ]] || fail "$path is not installed"
done
[[ $(readlink "$stage/usr/bin/vesk-host") == ../libexec/vesk/vesk-host ]] ||
    fail "usr/bin/vesk-host does not point at the host"
[[ -x $stage/usr/libexec/vesk/vesk-host && -x $stage/usr/bin/veskd ]] || fail "programs not executable"
grep -q "^ExecStart=/usr/bin/veskd load$" "$stage/usr/lib/systemd/system/vesk.service" ||
    fail "the unit does not load through the installed veskd"
grep -q "^ExecStop=/usr/bin/veskd unload$" "$stage/usr/lib/systemd/system/vesk.service" ||
    fail "the unit does not unload at stop"

# The pkg-config file gives what a client needs to build against the staged library.
pc=$(PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage/usr/$libdir/pkgconfig \
    pkg-config --cflags --libs vesklib)
pc=${pc% }
[[ $pc == "-I$stage/usr/include -L$stage/usr/$libdir -lvesklib" ]] || fail "pkg-config says: $pc"
# ... and a C client links against it.
printf '#include <vesk/vesklib.h>\nint main(void) { return VeskGetErrorCode() > 0xFFFFFFFFu; }\n' \
    >"$stage/client.c"
# (A sanitizer build's library leaves the sanitizers' runtime to the program: its client is built
# by the build's compiler with the same sanitizers, VESK_CLIENT_CC and VESK_CLIENT_FLAGS.)
${VESK_CLIENT_CC:-cc} ${VESK_CLIENT_FLAGS:-} -o "$stage/client" "$stage/client.c" $pc || fail "a C client does not build against vesklib.pc"

# The installed program runs from the staged tree and answers --help with the full usage.
out=$(LD_LIBRARY_PATH=$stage/usr/$libdir "$stage/usr/bin/veskd" --help) || fail "veskd --help failed"
grep -q "^  veskd rule clear \[<type>\]" <<<"$out" || fail "veskd --help printed: $out"
grep -q "^  veskd mon --json" <<<"$out" || fail "veskd --help does not mention --json"
for program in usr/bin/veskd usr/libexec/vesk/vesk-host; do
    ! grep -q "$build" <<<"$(readelf -d "$stage/$program")" ||
        fail "the installed $program still looks for libraries in the build directory"
done
# (grep -q reads the whole output here: stopping at the match would make the writer's SIGPIPE fail
# the pipeline under pipefail.)
grep -q "EXIT STATUS" <<<"$(man -l "$stage/usr/share/man/man1/veskd.1" 2>/dev/null)" ||
    fail "the man page does not render"
echo "staged install OK"
