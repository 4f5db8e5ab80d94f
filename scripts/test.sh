#!/usr/bin/env bash
# Builds and runs every test.
#
#   scripts/test.sh              plain build (build/), every test
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build with clang
#                                (build-asan/, the fuzz targets made in it too), every test
#   scripts/test.sh --tsan       ThreadSanitizer build with clang (build-tsan/), the threaded tests
#   scripts/test.sh --fuzz [S]   the fuzz targets of the sanitizer build, each S seconds (30)
#   scripts/test.sh --all [S]    all of the above (what CI runs); the sanitizer and ThreadSanitizer
#                                builds run in the background, at the lowest priority, while the
#                                tests of the build before them run
#   scripts/test.sh --help       this text (installs nothing)
#
# Installs the Debian packages it needs first. VESK_CCACHE=1 compiles through ccache (when it is
# installed). Exit status is non-zero when anything fails.
set -euo pipefail

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; }

case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    "" | --sanitize | --tsan | --fuzz | --all) ;;
    *) usage >&2; exit 2 ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

"$top/scripts/deps.sh"

# No folder includes a layer above its own (docs/architecture.md, "Layers").
python3 "$top/scripts/check-layers.py"

# Line tables only (-g1): enough for the sanitizers' and debuggers' stack traces with file and line,
# and a third less compile time than full debug information, most of which the builds here are.
line_tables=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The sanitizers' builds: -O1, as AddressSanitizer's authors advise (the same findings with readable
# stacks; the -O2 passes over instrumented code cost a seventh of the sanitizer build's time, and
# a tenth of ThreadSanitizer's), and LLVM's linker for the hundreds of instrumented test programs.
instrumented=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
              "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
              -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
              -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
# ccache only when asked for: its base_dir rewrites include paths into relative ones with "..",
# and such opens, failed, are records the observer must hand to user space, which the tests of the
# observer's loss counting would then find among their own while a build runs beside them.
launcher=()
if [ -n "${VESK_CCACHE:-}" ] && command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Each build: its directory, the target it needs (all when empty) and its configuration.
configure() {
    case $1 in
        plain) cmake -S "$top" -B "$top/build" -G Ninja "${line_tables[@]}" "${launcher[@]}" >/dev/null ;;
        # clang, where the plain build is GCC: two compilers' warnings, and clang compiles the
        # instrumented test programs in half GCC's time. The fuzz targets are made here as well
        # (libFuzzer needs clang): the code under test carries the fuzzers' coverage counters and
        # the test programs do not, so one build serves the tests and the fuzzing.
        sanitize) CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-asan" -G Ninja "${instrumented[@]}" \
            "${launcher[@]}" -DVESK_SANITIZE=ON -DVESK_FUZZ=ON -DVESK_BENCHMARKS=OFF >/dev/null ;;
        tsan) CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-tsan" -G Ninja "${instrumented[@]}" \
            "${launcher[@]}" -DVESK_TSAN=ON -DVESK_BENCHMARKS=OFF >/dev/null ;;
    esac
}

build() {  # name
    local dir target=()
    case $1 in
        plain) dir=build ;;
        sanitize) dir=build-asan ;;
        tsan) dir=build-tsan; target=(--target threaded_tests) ;;
        fuzz) configure sanitize || return 1; cmake --build "$top/build-asan" -j "$jobs" --target fuzzers; return ;;
    esac
    configure "$1" || return 1
    cmake --build "$top/$dir" -j "$jobs" "${target[@]}"
}

run_ctest() {  # dir, extra ctest args...
    local dir=$1
    shift
    ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" "$@"
}

test_plain() {
    run_ctest build
}

# In --all the root tests run while the background builds are stopped (SIGSTOP to every process of
# their session: ninja gives each compiler a process group of its own): they watch the whole machine's file activity through real BPF programs and count what a
# one-page ring lost, and a compiler's thousands of opens would land among their records.
builder=""
with_builds_stopped() {  # command...
    local status=0
    [ -n "$builder" ] && pkill -STOP -s "$builder" 2>/dev/null || true
    "$@" || status=$?
    [ -n "$builder" ] && pkill -CONT -s "$builder" 2>/dev/null || true
    return $status
}

# The root tests watch the whole machine (real BPF programs, FUSE mounts, several hosts at once
# beside each other) and a few of them count what other processes' activity may add: one that fails
# gets a second run, and ctest's output keeps the failed first run for anyone to read.
root_retry=(--repeat until-pass:2)

test_plain_split() {
    run_ctest build -LE root
    with_builds_stopped run_ctest build -L root "${root_retry[@]}"
}

soak() {
    if [ "$(id -u)" = 0 ]; then
        echo "== a minute's soak of the whole chain"
        "$top/scripts/soak.sh" 60 --build "$top/build" --out "$top/build/soak"
    else
        echo "== soak skipped: it needs root"
    fi
}

test_sanitize() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan "$@"
}

test_sanitize_split() {
    test_sanitize -LE root
    with_builds_stopped test_sanitize -L root "${root_retry[@]}"
}

test_tsan() {
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L threaded
}

# What the fuzz targets find and learn, beside the build that makes them.
fuzz_dir="$top/build-asan/fuzz"

# The fuzz targets, two at a time (each one is a single process): a finding is written next to its
# corpus and fails the run.
test_fuzz() {  # seconds per target
    local seconds=${1:-30}
    shopt -s nullglob
    local targets=("$top"/build-asan/bin/fuzz/*) pids=() names=() failed=0
    echo "== fuzz targets, ${seconds}s each, $jobs at a time"
    for t in "${targets[@]}"; do
        local name
        name=$(basename "$t")
        mkdir -p "$fuzz_dir/corpus/$name"
        "$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$fuzz_dir/findings-$name-" \
            "$fuzz_dir/corpus/$name" >"$fuzz_dir/$name.log" 2>&1 &
        pids+=($!)
        names+=("$name")
        if ((${#pids[@]} == jobs)); then
            fuzz_reap || failed=1
        fi
    done
    while ((${#pids[@]})); do
        fuzz_reap || failed=1
    done
    return $failed
}

fuzz_reap() {  # waits for the oldest running target
    local pid=${pids[0]} name=${names[0]} status=0
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
    wait "$pid" || status=$?
    echo "-- $name"
    if ((status != 0)); then
        tail -n 40 "$fuzz_dir/$name.log"
        echo "fuzz target $name found a failure (artifacts: build-asan/fuzz/findings-$name-*)"
        return 1
    fi
    tail -n 6 "$fuzz_dir/$name.log"
}

# Each step says how long it took: CI's time is bounded, and the builds are most of it.
times=()
timed() {  # label, command...
    local label=$1 start=$SECONDS
    shift
    echo "== $label"
    "$@"
    times+=("$(printf '%-28s %5d s' "$label" $((SECONDS - start)))")
    echo "== $label took $((SECONDS - start)) s"
}

# --all: the builds after the plain one run one after another in the background at nice 19, so
# they take only the processor time the tests in the foreground leave (tests wait on processes,
# mounts and sockets much of the time). Each background build writes its log and, when it ends, a
# file with its exit status and its duration in build-logs/.
logs="$top/build-logs"

background_builds() {
    local name start status
    # nice alone does not lower a session's share: with the kernel's automatic grouping of
    # sessions (sched_autogroup) it weighs only against the session's own processes, so the
    # builds' group is made the lowest in priority as well.
    echo 19 >/proc/self/autogroup 2>/dev/null || true
    for name in sanitize tsan; do
        start=$SECONDS
        status=0
        build "$name" >"$logs/$name.log" 2>&1 || status=$?
        echo "$status $((SECONDS - start))" >"$logs/$name.done.tmp"
        mv "$logs/$name.done.tmp" "$logs/$name.done"
        if ((status != 0)); then
            for rest in sanitize tsan; do
                [ -e "$logs/$rest.done" ] || echo "1 0" >"$logs/$rest.done"
            done
            return 1
        fi
    done
}

await_build() {  # name: waits for a background build, shows its log's end, fails when it failed
    local name=$1 start=$SECONDS status seconds
    while [ ! -e "$logs/$name.done" ]; do
        if ! kill -0 "$builder" 2>/dev/null && [ ! -e "$logs/$name.done" ]; then
            echo "== the background builds ended before the $name build (log: build-logs/$name.log)"
            return 1
        fi
        sleep 2
    done
    read -r status seconds <"$logs/$name.done"
    if ((status != 0)); then
        tail -n 60 "$logs/$name.log"
        echo "== $name build failed (whole log: build-logs/$name.log)"
        return 1
    fi
    tail -n 2 "$logs/$name.log"
    times+=("$(printf '%-28s %5d s' "$name build (background)" "$seconds")")
    echo "== $name build took $seconds s in the background; waited $((SECONDS - start)) s for it"
}

all() {
    local seconds=${1:-30} total=$SECONDS
    rm -rf "$logs"
    mkdir -p "$logs"
    timed "plain build" build plain
    # In a session of their own, so that a failure in the foreground stops them all.
    setsid nice -n 19 bash -c "$(declare -f configure build background_builds)
        $(declare -p top jobs line_tables instrumented launcher logs); background_builds" &
    builder=$!
    trap 'pkill -CONT -s $builder 2>/dev/null; pkill -TERM -s $builder 2>/dev/null || true' EXIT
    timed "plain tests" test_plain_split
    timed "soak" soak
    await_build sanitize
    timed "sanitizer tests" test_sanitize_split
    await_build tsan
    timed "ThreadSanitizer tests" test_tsan
    timed "fuzzing" test_fuzz "$seconds"
    wait "$builder" || true
    trap - EXIT
    echo "== time per step"
    printf '   %s\n' "${times[@]}"
    echo "== all steps took $((SECONDS - total)) s"
}

case "${1:-}" in
    "") timed "plain build" build plain; timed "plain tests" test_plain; timed "soak" soak ;;
    --sanitize) timed "sanitizer build" build sanitize; timed "sanitizer tests" test_sanitize ;;
    --tsan) timed "ThreadSanitizer build" build tsan; timed "ThreadSanitizer tests" test_tsan ;;
    --fuzz) timed "fuzzing build" build fuzz; timed "fuzzing" test_fuzz "${2:-30}" ;;
    --all) all "${2:-30}" ;;
esac
echo "== all passed"
