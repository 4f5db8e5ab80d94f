#!/usr/bin/env bash
# The filter's overhead on real work: one workload (create, write, read, rename and delete many
# 4 KiB files; one large file written and read sequentially) run in one go on
#   1. a plain directory,
#   2. an interposed directory (FUSE) with no client connected,
#   3. the same with a client taking every event, read and write data included,
#   4. the same without read and write data,
#   5.-7. the same three on an observed directory (the kernel observer),
# and each phase given as a ratio to the plain directory, with the host's CPU time per 100 000
# events. Needs root (FUSE mounts, BPF programs).
# --real-work: instead, real work (scripts/real-work.sh: tar, make -j2, git, sqlite3) on a plain,
# an interposed and an observed directory, each volume with `veskd mon --json` taking every event
# with its data into a file, as a user piping the monitor into a log shipper would.
#
#   scripts/bench-filter.sh [--files N] [--mib M] [--out FILE] [--build DIR] [--only KIND] [--real-work]
# (--build: an existing build directory to use as it is configured; default: a Release build in
# build-release. --only interposed|observed: the plain directory and that kind of volume only; the
# other kind's columns stay empty)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=10000
mib=1024
out=""
build="$repo/build-release"
only=""
real_work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --only)
            case "$2" in interposed|observed) only=$2 ;; *) echo "bench-filter: --only interposed or observed" >&2; exit 2 ;; esac
            shift 2 ;;
        --real-work) real_work=1; shift ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "bench-filter: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ "$(id -u)" != 0 ]; then
    echo "bench-filter: run as root (it mounts a FUSE volume)" >&2
    exit 1
fi

"$repo/scripts/deps.sh" >/dev/null
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target vesk-host vesk_driver_image veskd vesklib \
    vesk_event_sink fs_workload >/dev/null

export VESK_ROOT
VESK_ROOT=$(mktemp -d /tmp/vesk-bench.XXXXXX)
plain="$VESK_ROOT/plain"
filtered="$VESK_ROOT/filtered"
observed="$VESK_ROOT/observed"
mkdir -p "$plain" "$filtered" "$observed"
bin="$build/bin"
sink_pid=""
cleanup() {
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
    "$bin/veskd" unload >/dev/null 2>&1 || true
    rm -rf "$VESK_ROOT"
}
trap cleanup EXIT

# The host loads only an image root owns in directories only root may write (the build tree may
# be anyone's): a root-owned copy in the run's own VESK_ROOT.
install -d -m 0755 -o root -g root "$VESK_ROOT/lib"
install -m 0644 -o root -g root "$build/lib/vesk.sys" "$VESK_ROOT/lib/vesk.sys"
"$bin/veskd" install "$VESK_ROOT/lib" >/dev/null
"$bin/vesk-host" volumes add "$filtered" --interpose >/dev/null
"$bin/vesk-host" volumes add "$observed" >/dev/null
"$bin/veskd" load | grep -q "successfully" || { echo "bench-filter: the driver did not load" >&2; exit 1; }

# Another host may run on the machine (another VESK_ROOT): this one is the one started for ours.
host_pid=""
for pid in $(pgrep -x vesk-host); do
    if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "VESK_ROOT=$VESK_ROOT"; then
        host_pid=$pid
    fi
done
[ -n "$host_pid" ] || { echo "bench-filter: no host runs for $VESK_ROOT" >&2; exit 1; }
host_ticks() {  # user + system clock ticks of the host so far
    awk '{ print $14 + $15 }' "/proc/$host_pid/stat"
}
workload() {  # DIR: "phase seconds" lines
    if [ -n "$real_work" ]; then
        "$repo/scripts/real-work.sh" "$1" "$VESK_ROOT/inputs"
    else
        "$bin/fs_workload" "$1" "$files" "$mib"
    fi
}
declare -A seconds
run() {  # run LABEL DIR
    local label=$1 dir=$2
    local before perf_pid="" perf_out
    before=$(host_ticks)
    # The host's context switches (every thread, those that come and go included): each is a
    # hand-off between threads that a request or a record paid for.
    perf_out=$(mktemp)
    if command -v perf >/dev/null; then
        perf stat -x, -e context-switches -p "$host_pid" -o "$perf_out" &
        perf_pid=$!
    fi
    while read -r phase took; do
        seconds[$label/$phase]=$took
    done < <(workload "$dir")
    # The observer works after the calls returned: let it finish before its time is read.
    sleep 1
    seconds[$label/host]=$(awk -v t="$(( $(host_ticks) - before ))" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.2f", t / hz }')
    if [ -n "$perf_pid" ]; then
        kill -INT "$perf_pid" 2>/dev/null || true
        wait "$perf_pid" 2>/dev/null || true
        seconds[$label/switches]=$(awk -F, '$3 == "context-switches" { print $1 }' "$perf_out")
    fi
    rm -f "$perf_out"
}
with_sink() {  # with_sink LABEL DIR [--no-data]
    local label=$1 dir=$2; shift 2
    coproc SINK { "$bin/vesk_event_sink" "$@"; }
    sink_pid=$SINK_PID
    read -r ready <&"${SINK[0]}"
    [ "$ready" = ready ] || { echo "bench-filter: the client did not start" >&2; exit 1; }
    run "$label" "$dir"
    exec {SINK[1]}>&-
    read -r _ events <&"${SINK[0]}" || events="?"
    wait "$sink_pid" || true
    sink_pid=""
    seconds[$label/events]=$events
}

# The monitor people pipe into jq and log shippers: every event with its data, as JSON lines into a
# file. It leaves on a key, which the fifo on its input gives it.
with_json() {  # with_json LABEL DIR
    local label=$1 dir=$2 records="$VESK_ROOT/$1.jsonl" keys="$VESK_ROOT/$1.keys" pid
    mkfifo "$keys"
    "$bin/veskd" mon --json <"$keys" >"$records" 2>"$VESK_ROOT/$label.err" &
    pid=$!
    exec {key}>"$keys"
    for _ in $(seq 100); do
        grep -q "Press any key" "$VESK_ROOT/$label.err" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "Press any key" "$VESK_ROOT/$label.err" || { echo "bench-filter: veskd mon --json did not start" >&2; cat "$VESK_ROOT/$label.err" >&2; exit 1; }
    run "$label" "$dir"
    echo q >&"$key"
    exec {key}>&-
    wait "$pid" || true
    seconds[$label/events]=$(grep -vc '"lost"' "$records" || true)
    seconds[$label/lost]=$(grep '"lost_total"' "$records" | tail -n 1 | sed 's/.*"lost_total":\([0-9]*\).*/\1/')
    seconds[$label/bytes]=$(stat -c %s "$records")
    rm -f "$records" "$keys"
}

if [ -n "$real_work" ]; then
    run plain "$plain"
    [ "$only" = observed ] || with_json interposed-json "$filtered"
    [ "$only" = interposed ] || with_json observed-json "$observed"
    {
        echo "Real work (scripts/real-work.sh), each volume with veskd mon --json taking every event with data into a file."
        echo "Kernel $(uname -r), $(nproc) cores, load before the run: $(cut -d' ' -f1-3 /proc/loadavg); seconds, and the ratio to the plain directory in brackets."
        echo
        echo "| phase | plain | interposed, veskd mon --json | observed, veskd mon --json |"
        echo "|---|---|---|---|"
        for p in untar tar make git sqlite; do
            base=${seconds[plain/$p]}
            cell() {
                [ -n "$1" ] || { echo "-"; return; }
                awk -v s="$1" -v b="$base" 'BEGIN { printf "%.2f (%.2fx)", s, (b > 0 ? s / b : 0) }'
            }
            echo "| $p | $base | $(cell "${seconds[interposed-json/$p]:-}") | $(cell "${seconds[observed-json/$p]:-}") |"
        done
        echo
        for label in interposed-json observed-json; do
            [ -n "${seconds[$label/events]:-}" ] || continue
            echo "$label: ${seconds[$label/events]} events in ${seconds[$label/bytes]} bytes of JSON; lost: ${seconds[$label/lost]:-0}; host CPU ${seconds[$label/host]} s."
        done
        lost=$(grep "kernel observer has lost" "$VESK_ROOT/run/host.log" | tail -n 1 || true)
        echo "Records the observer lost: ${lost:-none}."
    } | tee ${out:+"$out"}
    exit 0
fi

run plain "$plain"
if [ "$only" != observed ]; then
    run filter "$filtered"
    with_sink client-data "$filtered"
    with_sink client-nodata "$filtered" --no-data
fi
if [ "$only" != interposed ]; then
    run observed "$observed"
    with_sink observed-data "$observed"
    with_sink observed-nodata "$observed" --no-data
fi

phases="create-write read rename delete uring sequential-write sequential-read"
{
    echo "Workload: $files files of 4 KiB (create+write, read, rename, delete; uring: each file created, written, read and deleted through io_uring), then $mib MiB written and read sequentially."
    echo "Kernel $(uname -r), $(nproc) cores; seconds, and the ratio to the plain directory in brackets."
    echo
    printf '| %-16s | %-8s | %-16s | %-16s | %-16s | %-16s | %-16s | %-16s |\n' phase plain \
        "interposed" "interp., data" "interp., no data" "observed" "observed, data" "obs., no data"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------------" "----------" "------------------" \
        "------------------" "------------------" "------------------" "------------------" "------------------"
    for p in $phases; do
        base=${seconds[plain/$p]}
        cell() {
            [ -n "$1" ] || { echo "-"; return; }
            awk -v s="$1" -v b="$base" 'BEGIN { printf "%.3f (%.2fx)", s, (b > 0 ? s / b : 0) }'
        }
        printf '| %-16s | %-8s | %-16s | %-16s | %-16s | %-16s | %-16s | %-16s |\n' "$p" "$base" \
            "$(cell "${seconds[filter/$p]:-}")" "$(cell "${seconds[client-data/$p]:-}")" \
            "$(cell "${seconds[client-nodata/$p]:-}")" "$(cell "${seconds[observed/$p]:-}")" \
            "$(cell "${seconds[observed-data/$p]:-}")" "$(cell "${seconds[observed-nodata/$p]:-}")"
    done
    echo
    for label in client-data client-nodata observed-data observed-nodata; do
        [ -n "${seconds[$label/events]:-}" ] || continue
        events=${seconds[$label/events]}
        per=$(awk -v h="${seconds[$label/host]}" -v e="$events" \
            'BEGIN { if (e > 0) printf "%.2f", h * 100000 / e; else printf "?" }')
        switches=""
        if [ -n "${seconds[$label/switches]:-}" ]; then
            switches=$(awk -v c="${seconds[$label/switches]}" -v e="$events" \
                'BEGIN { if (e > 0) printf "; %.2f host context switches per event", c / e }')
        fi
        echo "$label: $events events taken by the client; host CPU ${seconds[$label/host]} s, $per s per 100 000 events$switches."
    done
    lost=$(grep "kernel observer has lost" "$VESK_ROOT/run/host.log" | tail -n 1 || true)
    echo "Records the observer lost: ${lost:-none}."
} | tee ${out:+"$out"}
