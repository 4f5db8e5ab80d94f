#!/usr/bin/env bash
# Runs the whole chain for a while under a mixed workload and says whether anything grows or goes
# missing. As root.
#
#   scripts/soak.sh [SECONDS] [--build DIR] [--out DIR] [--every S]
#   scripts/soak.sh --replot DIR      the plot of an earlier run again, from DIR/samples.csv
#
# A private VESK_ROOT with two watched directories, one observed and one interposed, a client
# taking every event with its data (vesk_event_sink), and a workload in both: small files created,
# written, read, renamed and deleted as root and as user nobody, a large file written and read,
# short processes. Every few seconds (--every, default 5) the host's and the client's resident
# memory, open descriptors and threads are written to samples.csv in --out (default
# build/soak-<time>); at the end: growth per hour after the first fifth (the warm-up), the events
# the driver reported against those the client received and those counted as lost, a plot
# (soak.png, with gnuplot) and a verdict. Exit status 0 when the verdict is "pass".
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
duration=60
build="$repo/build"
out=""
every=5
replot=""
while [ $# -gt 0 ]; do
    case "$1" in
        --replot) replot=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --out) out=$2; shift 2 ;;
        --every) every=$2; shift 2 ;;
        [0-9]*) duration=$1; shift ;;
        *) sed -n '2,17p' "$0"; exit 2 ;;
    esac
done
# Draws soak.png from samples.csv in $out.
plot() {
    if command -v gnuplot >/dev/null; then
        gnuplot <<EOF
    set terminal pngcairo size 1000,900 font ",10"
    set output "$out/soak.png"
    set datafile separator ","
    set multiplot layout 3,1 title "Soak of ${duration}s: the host and the client"
    set key outside right
    set xlabel "seconds"
    set ylabel "resident MiB"
    plot "$out/samples.csv" using 1:(\$2/1024) every ::1 with lines title "host", \
         "" using 1:(\$5/1024) every ::1 with lines title "client"
    set ylabel "descriptors"
    plot "$out/samples.csv" using 1:3 every ::1 with lines title "host", \
         "" using 1:6 every ::1 with lines title "client"
    set ylabel "threads"
    plot "$out/samples.csv" using 1:4 every ::1 with lines title "host", \
         "" using 1:7 every ::1 with lines title "client"
    unset multiplot
EOF
        echo "plot: $out/soak.png"
    fi
}
if [ -n "$replot" ]; then  # --replot DIR: the plot of an earlier run's samples again
    out=$(cd "$replot" && pwd)
    duration=$(tail -n 1 "$out/samples.csv" | cut -d, -f1)
    plot
    exit 0
fi
[ "$(id -u)" = 0 ] || { echo "soak: run as root (the host loads BPF programs and mounts)" >&2; exit 2; }
[ -n "$out" ] || out="$repo/build/soak-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
out=$(cd "$out" && pwd)

"$repo/scripts/deps.sh" >/dev/null
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target vesk-host vesk_driver_image veskd vesklib \
    vesk_event_sink >/dev/null
bin="$build/bin"

export VESK_ROOT
VESK_ROOT=$(mktemp -d /tmp/vesk-soak.XXXXXX)
chmod 755 "$VESK_ROOT"
observed="$VESK_ROOT/observed"
interposed="$VESK_ROOT/interposed"
mkdir -p "$observed" "$interposed"
chmod 1777 "$observed" "$interposed"  # the second user works there too
workers=()
sink_pid=""
cleanup() {
    for w in "${workers[@]}"; do kill "$w" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
    "$bin/veskd" unload >/dev/null 2>&1 || true
    cp "$VESK_ROOT/run/host.log" "$out/host.log" 2>/dev/null || true  # says where losses were
    rm -rf "$VESK_ROOT"
}
trap cleanup EXIT

# The host loads only an image root owns in directories only root may write (the build tree may
# be anyone's): a root-owned copy in the run's own VESK_ROOT.
install -d -m 0755 -o root -g root "$VESK_ROOT/lib"
install -m 0644 -o root -g root "$build/lib/vesk.sys" "$VESK_ROOT/lib/vesk.sys"
"$bin/veskd" install "$VESK_ROOT/lib" >/dev/null
"$bin/vesk-host" volumes add "$observed" >/dev/null
"$bin/vesk-host" volumes add "$interposed" --interpose >/dev/null
"$bin/veskd" load | grep -q "successfully" || { echo "soak: the driver did not load" >&2; exit 1; }
# The host started for this VESK_ROOT says who it is in its run directory.
host_pid=$(cat "$VESK_ROOT/run/host.pid" 2>/dev/null || true)
[ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null || { echo "soak: no host runs for $VESK_ROOT" >&2; exit 1; }

coproc SINK { exec "$bin/vesk_event_sink"; }
sink_pid=$SINK_PID
# Descriptors of our own: bash forgets the coproc's as soon as the client ends.
exec {sink_out}<&"${SINK[0]}" {sink_in}>&"${SINK[1]}"
exec {SINK[1]}>&-
read -r ready <&"$sink_out"
[ "$ready" = ready ] || { echo "soak: the client did not start" >&2; exit 1; }

# One worker: rounds of small files, a large file and short processes in DIR, as USER.
work() {  # work DIR USER TAG
    local dir=$1 user=$2 tag=$3
    local run=(env)
    [ "$user" = root ] || run=(setpriv --reuid="$user" --regid="$user" --clear-groups)
    "${run[@]}" bash -c '
        dir=$1 tag=$2 round=0
        while :; do
            round=$((round + 1))
            d="$dir/$tag-$round"
            mkdir "$d"
            for i in $(seq 1 100); do echo "small file $i of round $round" > "$d/f$i"; done
            for i in $(seq 1 100); do cat "$d/f$i" > /dev/null; done
            for i in $(seq 1 100); do mv "$d/f$i" "$d/g$i"; done
            dd if=/dev/zero of="$d/large" bs=1M count=8 status=none
            cat "$d/large" > /dev/null
            for i in $(seq 1 20); do /bin/true; done
            rm -rf "$d"
        done' soak-worker "$dir" "$tag" &
    workers+=($!)
}

sample() {  # pid: rss_kib fds threads
    local pid=$1
    local rss threads fds
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    echo "${rss:-0},${fds},${threads:-0}"
}

echo "seconds,host_rss_kib,host_fds,host_threads,client_rss_kib,client_fds,client_threads" \
    > "$out/samples.csv"
work "$observed" root obs-root
work "$observed" 65534 obs-nobody
work "$interposed" root int-root
work "$interposed" 65534 int-nobody
start=$(date +%s)
echo "soak: ${duration}s, samples every ${every}s into $out/samples.csv"
while :; do
    now=$(( $(date +%s) - start ))
    echo "$now,$(sample "$host_pid"),$(sample "$sink_pid")" >> "$out/samples.csv"
    [ "$now" -ge "$duration" ] && break
    sleep "$every"
done
for w in "${workers[@]}"; do kill "$w" 2>/dev/null || true; done
wait "${workers[@]}" 2>/dev/null || true
workers=()
sleep 3  # what the workers did last reaches the client
exec {sink_in}>&-
read -r _ events <&"$sink_out" || events=0
read -r _ received reported lost <&"$sink_out" || { received=0; reported=0; lost=0; }
wait "$sink_pid" || true
sink_pid=""
alive=yes
kill -0 "$host_pid" 2>/dev/null || alive=no

# Growth per hour: the least-squares slope of each column after the warm-up.
growth() {  # column
    awk -F, -v c="$1" -v skip="$(( duration / 5 ))" '
        NR > 1 && $1 >= skip { n++; x += $1; y += $c; xx += $1 * $1; xy += $1 * $c }
        END { d = n * xx - x * x; printf "%.0f", (n > 1 && d != 0) ? (n * xy - x * y) / d * 3600 : 0 }' \
        "$out/samples.csv"
}
first() { awk -F, -v c="$1" -v skip="$(( duration / 5 ))" 'NR > 1 && $1 >= skip { print $c; exit }' "$out/samples.csv"; }
last() { tail -n 1 "$out/samples.csv" | cut -d, -f"$1"; }

verdict=pass
why=()
{
    echo "Soak of ${duration}s, $(date -u +%Y-%m-%dT%H:%MZ), kernel $(uname -r), $(nproc) cores"
    for who in host:2 client:5; do
        name=${who%%:*} c=${who##*:}
        rate="too short a run to tell a rate"
        [ "$duration" -lt 600 ] || rate="$(growth "$c") KiB/h"
        printf '%-6s resident %6s -> %6s KiB (%s), descriptors %s -> %s, threads %s -> %s\n' \
            "$name" "$(first "$c")" "$(last "$c")" "$rate" \
            "$(first $((c + 1)))" "$(last $((c + 1)))" "$(first $((c + 2)))" "$(last $((c + 2)))"
        # Descriptors and threads come back to what they were; memory may move with the load but
        # must not climb without bound (checked on runs long enough to tell).
        if [ "$(last $((c + 1)))" -gt $(( $(first $((c + 1))) + 16 )) ]; then
            verdict=fail; why+=("$name descriptors grew")
        fi
        if [ "$(last $((c + 2)))" -gt $(( $(first $((c + 2))) + 8 )) ]; then
            verdict=fail; why+=("$name threads grew")
        fi
        if [ "$duration" -ge 600 ] && [ "$(growth "$c")" -gt 65536 ]; then
            verdict=fail; why+=("$name memory grows more than 64 MiB an hour")
        fi
    done
    echo "events received by the client: $events"
    echo "creates, reads and writes: reported by the driver $reported, received $received, lost on the way $lost"
    # Where the losses were, as the host's log says (the observer's count, the queue's spells).
    grep -E "lost [0-9]+ records|event queue|records waiting" "$VESK_ROOT/run/host.log" 2>/dev/null |
        tail -n 3 | sed 's/^/  host log: /' || true
    if [ "$received" -gt "$reported" ] || [ $(( reported - received )) -gt "$lost" ]; then
        verdict=fail; why+=("$(( reported - received )) reported events neither received nor counted as lost")
    fi
    [ "$alive" = yes ] || { verdict=fail; why+=("the host died"); }
    echo "verdict: $verdict${why[*]:+ (${why[*]})}"
} | tee "$out/verdict.txt"

plot
grep -q "verdict: pass" "$out/verdict.txt"
