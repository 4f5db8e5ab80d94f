#!/usr/bin/env bash
# Takes docs/screenshots/containers_event_list.png from real activity: the real host observes a
# directory, the real nimbreld records it, and two processes placed in cgroups named as Docker
# names its containers' ("docker-<id>.scope") write to one file; the viewer's main window, under
# a virtual X server, shows that file's events with each writer's container in its process name.
# Root, and a cgroup v2 hierarchy. BUILD names another build directory than build/.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
out=${1:-$top/docs/screenshots/containers_event_list.png}
cmake --build "$build" --target vesk-host vesk_driver_image veskd nimbreld nimbrel_screenshots >/dev/null

cgroups=$(findmnt -t cgroup2 -n -o TARGET | head -n 1)
[[ -n $cgroups ]] || { echo "no cgroup v2 hierarchy is mounted" >&2; exit 1; }
work=$(mktemp -d /tmp/vesk-containers-XXXXXX)
export VESK_ROOT=$work/vesk VESK_HOST=$build/bin/vesk-host
data=$work/data
parent=$cgroups/vesk-shot-$$
pids=()
nimbreld=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait "${pids[@]}" 2>/dev/null || true
    [[ -n $nimbreld ]] && { kill "$nimbreld" 2>/dev/null || true; wait "$nimbreld" 2>/dev/null || true; }
    "$build/bin/veskd" unload >/dev/null 2>&1 || true
    [[ -d $parent ]] && find "$parent" -depth -type d -exec rmdir {} \; 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

mkdir -p "$data" "$work/image" "$work/bin"
"$VESK_HOST" volumes add "$data" >/dev/null
cp "$(find "$build" -name vesk.sys -print -quit)" "$work/image/vesk.sys"
"$build/bin/veskd" install "$work/image" >/dev/null
"$build/bin/veskd" load >/dev/null
port=$((20000 + $$ % 20000))
"$build/bin/nimbreld" --foreground --user root --port $port 2>"$work/nimbreld.log" &
nimbreld=$!
for _ in $(seq 100); do grep -q "Connected to the engine" "$work/nimbreld.log" && break; sleep 0.1; done

# The web server of two containers: a shell under the name nginx, moved into the container's
# cgroup before it runs (as a runtime does), writing and then staying, as a server would.
cp /bin/sh "$work/bin/nginx"
for id in 3f2a9c1b7e4d5a6b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d \
          8d41e07c2b9a3f6e5d4c3b2a1908f7e6d5c4b3a2918f7e6d5c4b3a2918f7e6d5; do
    scope=$parent/system.slice/docker-$id.scope
    mkdir -p "$scope"
    sh -c 'echo $$ > "$1/cgroup.procs" && exec "$2" -c "printf \"hello from %s\n\" \"$3\" >> \"$4\"; exec sleep 60" nginx' \
        sh "$scope" "$work/bin/nginx" "${id:0:12}" "$data/index.html" &
    pids+=($!)
    sleep 0.5
done
sleep 3  # the service stores in batches

[[ -n ${SHOT_HOLD:-} ]] && { echo "port $port data $data root $VESK_ROOT"; sleep "$SHOT_HOLD"; }
password=$(cat "$VESK_ROOT/state/nimbreld/password") || { cat "$work/nimbreld.log" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/bin/nimbrel_screenshots" --live $port "$password" "$data/index.html" "$out" || { echo "the viewer could not take it (exit $?)" >&2; cat "$work/nimbreld.log" >&2; exit 1; }
echo "$out"
