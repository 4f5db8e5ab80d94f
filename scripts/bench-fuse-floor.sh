#!/usr/bin/env bash
# What a well-made FUSE file system costs on this machine, with no filter behind it: libfuse's own
# low-level passthrough example (passthrough_ll, shipped by Debian's libfuse3-dev) mounted over a
# directory the way the interposed volume is (direct I/O, names and attributes cached for a
# second, multi-threaded), and the filter benchmark's workload run on a plain directory and on
# that mount. The ratios are the floor under the interposed volume's: whatever the filter, the
# host and the client add comes on top of them. Needs root (a FUSE mount).
#
#   scripts/bench-fuse-floor.sh [--files N] [--mib M] [--build DIR] [--runs R]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
files=10000
mib=256
build="$repo/build-release"
runs=1
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) echo "bench-fuse-floor: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ "$(id -u)" != 0 ]; then
    echo "bench-fuse-floor: run as root (it mounts a FUSE file system)" >&2
    exit 1
fi
examples=/usr/share/doc/libfuse3-dev/examples
if [ ! -f "$examples/passthrough_ll.c" ]; then
    echo "bench-fuse-floor: needs libfuse3-dev's examples ($examples)" >&2
    exit 1
fi

"$repo/scripts/deps.sh" >/dev/null
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target fs_workload >/dev/null

work=$(mktemp -d /tmp/vesk-floor.XXXXXX)
passthrough="$work/passthrough_ll"
cleanup() {
    umount "$work/mounted" 2>/dev/null || umount -l "$work/mounted" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2046
gcc -O2 -w "$examples/passthrough_ll.c" -I"$examples" $(pkg-config fuse3 --cflags --libs) \
    -o "$passthrough"

declare -A seconds
phases=()
run() {  # run LABEL DIR
    local label=$1 dir=$2 phase took
    while read -r phase took; do
        seconds[$label/$phase]=$took
        if [ "$label" = plain ]; then
            phases+=("$phase")
        fi
    done < <("$build/bin/fs_workload" "$dir" "$files" "$mib")
}

# passthrough_ll keeps a descriptor open for every name it has looked up.
ulimit -n 1048576 2>/dev/null || ulimit -n "$(ulimit -Hn)"

for ((r = 1; r <= runs; r++)); do
    phases=()
    rm -rf "$work/plain" "$work/under" && mkdir -p "$work/plain" "$work/under" "$work/mounted"
    run plain "$work/plain"
    # cache=never: direct I/O on every open, as the interposed volume's; timeout=1: names and
    # attributes cached for a second, as the interposed volume's.
    "$passthrough" -o source="$work/under",cache=never,timeout=1,allow_other "$work/mounted"
    run passthrough "$work/mounted"
    umount "$work/mounted"
    echo "run $r: $files files, $mib MiB"
    printf '%-16s %10s %12s %8s\n' phase "plain (s)" "passthrough" ratio
    for phase in "${phases[@]}"; do
        awk -v p="$phase" -v a="${seconds[plain/$phase]}" -v b="${seconds[passthrough/$phase]}" \
            'BEGIN { printf "%-16s %10.3f %12.3f %7.1fx\n", p, a, b, (a > 0 ? b / a : 0) }'
    done
done
