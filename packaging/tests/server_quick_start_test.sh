#!/usr/bin/env bash
# Follows the README's "Server quick start" in a staging root, as far as a machine without systemd
# allows: the engine's and the service's packages installed there (cmake --install of their
# components stands for apt), the package's own driver image registered and loaded, a volume
# added, the units' contents checked where systemctl would run them and their commands run by hand,
# the service's password read, veskd refused while the service holds the engine, the JSON monitor
# read through jq, and a changed volume list taking effect through the unit's reload. Root: the
# host loads BPF programs or mounts FUSE file systems.
#   server_quick_start_test.sh CMAKE BUILD_DIR LIBDIR
set -euo pipefail
cmake=$1 build=$2 libdir=$3
[[ $(id -u) == 0 ]] || { echo "SKIP: needs root"; exit 0; }

# Under /var/tmp (root's, sticky): the staged /usr/lib/vesk passes the host's image check as the
# installed one does.
stage=$(mktemp -d /var/tmp/vesk-quick-start-XXXXXX)
chmod 0755 "$stage"
export VESK_ROOT=$stage/vesk
nimbreld_pid=""
cleanup() {
    set +e
    [[ -z $nimbreld_pid ]] || { kill "$nimbreld_pid"; wait "$nimbreld_pid"; } 2>/dev/null
    veskd unload >/dev/null 2>&1
    rm -rf --one-file-system "$stage"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [[ ! -f $VESK_ROOT/run/host.log ]] || { echo "--- host.log"; cat "$VESK_ROOT/run/host.log"; }
    [[ ! -f $stage/nimbreld.log ]] || { echo "--- nimbreld.log"; cat "$stage/nimbreld.log"; }
    exit 1
}
eventually() {  # seconds, command...: true once the command succeeds
    local until=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < until)) || return 1
        sleep 0.2
    done
}

# The steps below are the README's: they are there as this test runs them.
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
quick=$(sed -n '/^## Server quick start/,/^## Security/p' "$readme")
for line in "apt install ./vesk_\*.deb ./nimbreld_\*.deb jq" "vesk-host volumes add /srv/data" \
    "systemctl enable --now vesk" "systemctl status nimbreld" \
    "cat /var/lib/nimbreld/password" "ssh -N -L 8702:127.0.0.1:8702" \
    "systemctl stop nimbreld" \
    "timeout 30 veskd mon --json | jq -c 'select(.operation==\"write\") | {time, user, process_image, name}'" \
    "systemctl start nimbreld" "systemctl reload vesk"; do
    grep -q "$line" <<<"$quick" || fail "the README's quick start lacks: $line"
done

# apt install ./vesk_*.deb ./nimbreld_*.deb: the files, then what the engine's postinst does.
for component in engine Unspecified; do
    DESTDIR=$stage "$cmake" --install "$build" --prefix /usr --component "$component" >/dev/null
done
export LD_LIBRARY_PATH=$stage/usr/$libdir
export VESK_HOST=$stage/usr/libexec/vesk/vesk-host  # the staged host, not /usr/libexec's
veskd() { "$stage/usr/bin/veskd" "$@"; }
vesk_host() { "$stage/usr/bin/vesk-host" "$@"; }
out=$(veskd install "$stage/usr/lib/vesk") || fail "veskd install: $out"
! grep -q "Hint" <<<"$out" || fail "the package's image is not trusted: $out"

# The units, as systemctl would run them.
units=$stage/usr/lib/systemd/system
grep -qx "ExecStart=/usr/bin/veskd load" "$units/vesk.service" || fail "vesk.service does not load"
grep -qx "ExecStop=/usr/bin/veskd unload" "$units/vesk.service" || fail "vesk.service does not unload"
[[ $(grep '^ExecReload=' "$units/vesk.service") == $'ExecReload=/usr/bin/veskd unload\nExecReload=/usr/bin/veskd load' ]] ||
    fail "systemctl reload vesk does not unload and load: $(grep '^ExecReload' "$units/vesk.service")"
grep -qx "Before=nimbreld.service" "$units/vesk.service" || fail "vesk.service is not ordered before nimbreld"
start=$(grep '^ExecStart=' "$units/nimbreld.service" | cut -d= -f2-)
[[ -x $stage${start%% *} ]] || fail "nimbreld.service starts ${start%% *}, which is not installed"
for unit in vesk nimbreld; do
    grep -qx "WantedBy=multi-user.target" "$units/$unit.service" || fail "$unit.service cannot be enabled"
done

# vesk-host volumes add /srv/data; systemctl enable --now vesk
data=$stage/srv/data
mkdir -p "$data"
vesk_host volumes add "$data" >/dev/null || fail "vesk-host volumes add"
veskd load >/dev/null || fail "veskd load (vesk.service's ExecStart)"
if eventually 5 grep -q "observed volumes cannot be watched" "$VESK_ROOT/run/host.log"; then
    echo "note: this machine cannot observe; the volume is interposed instead"
    vesk_host volumes remove "$data" >/dev/null
    vesk_host volumes add "$data" --interpose >/dev/null
    veskd unload >/dev/null && veskd load >/dev/null || fail "veskd load"
fi
eventually 10 grep -qE "(observing|interposing) $data" "$VESK_ROOT/run/host.log" ||
    fail "the volume is not watched"

# systemctl status nimbreld; cat /var/lib/nimbreld/password
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The staging root has no account nimbrel (the package's postinst makes it; the nimbreld package
# test runs that in a mount namespace of its own), so the service stays root here.
"$stage${start%% *}" --foreground --port "$port" --user root 2>"$stage/nimbreld.log" &
nimbreld_pid=$!
eventually 30 grep -q "Connected to the engine" "$stage/nimbreld.log" || fail "nimbreld did not connect"
password=$VESK_ROOT/state/nimbreld/password
[[ -s $password && $(stat -c '%a %U' "$password") == "600 root" ]] ||
    fail "no password file readable by root only: $(stat -c '%a %U' "$password" 2>&1)"
# Listening on the loopback address only: the workstation comes through an SSH tunnel.
listening=$(ss -Hltn "sport = :$port" | awk '{print $4}')
[[ $listening == "127.0.0.1:$port" ]] || fail "nimbreld listens on '$listening'"

# While it holds the engine, veskd says so.
mon=$(veskd mon </dev/null 2>&1) && fail "veskd mon ran beside nimbreld"
grep -q "Hint: the engine is in use by nimbreld (pid $nimbreld_pid): stop it first" <<<"$mon" ||
    fail "veskd mon did not name the holder: $mon"

# systemctl stop nimbreld; veskd mon --json | jq ...; systemctl start nimbreld
kill "$nimbreld_pid"
wait "$nimbreld_pid" || true
nimbreld_pid=""
if command -v jq >/dev/null; then
    (sleep 2; for i in 1 2 3 4 5; do echo "line $i" >>"$data/quick.txt"; sleep 0.5; done) &
    writer=$!
    json=$(timeout -s TERM 8 "$stage/usr/bin/veskd" mon --json </dev/null 2>/dev/null |
        jq -c 'select(.operation=="write") | {time, user, process_image, name}' || true)
    wait "$writer"
    grep -q "\"name\":\"$data/quick.txt\"" <<<"$json" || fail "no write of quick.txt through jq: $json"
    grep -q '"user":"root"' <<<"$json" || fail "the writes are not root's: $json"
else
    echo "note: jq is not installed; the JSON step is not checked"
fi

# A volume added later takes effect with systemctl reload vesk (its ExecReload lines).
more=$stage/srv/more
mkdir -p "$more"
vesk_host volumes add "$more" >/dev/null || fail "vesk-host volumes add (second)"
grep -q "$more" "$VESK_ROOT/run/host.log" && fail "the new volume is watched before the reload"
veskd unload >/dev/null && veskd load >/dev/null || fail "systemctl reload vesk (unload, load)"
eventually 10 grep -qE "(observing|interposing) $more" "$VESK_ROOT/run/host.log" ||
    fail "the new volume is not watched after the reload"
veskd unload >/dev/null || fail "veskd unload (vesk.service's ExecStop)"
echo "server quick start OK"
