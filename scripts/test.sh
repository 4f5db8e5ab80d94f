#!/usr/bin/env bash
# Builds and runs every test.
#
#   scripts/test.sh              plain build (build/), every test
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
#   scripts/test.sh --tsan       ThreadSanitizer build (build-tsan/), the threaded tests
#   scripts/test.sh --fuzz [S]   clang + libFuzzer + ASan build (build-fuzz/), each fuzz target S seconds (30)
#   scripts/test.sh --all        all of the above, one after the other (what CI runs)
#
# Installs the Debian packages it needs first. Exit status is non-zero when anything fails.
set -euo pipefail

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

configure_and_build() {  # dir, [--target T], extra cmake args...
    local dir=$1 target=()
    shift
    if [ "${1:-}" = --target ]; then
        target=(--target "$2")
        shift 2
    fi
    cmake -S "$top" -B "$top/$dir" -G Ninja "${line_tables[@]}" "$@" >/dev/null
    cmake --build "$top/$dir" -j "$jobs" "${target[@]}"
}

run_ctest() {  # dir, extra ctest args...
    local dir=$1
    shift
    ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" "$@"
}

plain() {
    echo "== plain build and tests"
    configure_and_build build
    run_ctest build
    if [ "$(id -u)" = 0 ]; then
        echo "== a minute's soak of the whole chain"
        "$top/scripts/soak.sh" 60 --build "$top/build" --out "$top/build/soak"
    else
        echo "== soak skipped: it needs root"
    fi
}

sanitize() {
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
    # -O1, as AddressSanitizer's authors advise: the same findings with readable stacks, and the
    # compiler's -O2 passes over the instrumented code cost a seventh of this build's time.
    configure_and_build build-asan -DVESK_SANITIZE=ON -DVESK_BENCHMARKS=OFF \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_ctest build-asan
}

tsan() {
    echo "== ThreadSanitizer build and the threaded tests"
    configure_and_build build-tsan --target threaded_tests -DVESK_TSAN=ON -DVESK_BENCHMARKS=OFF
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L threaded
}

fuzz() {  # seconds per target
    local seconds=${1:-30}
    echo "== fuzz targets, ${seconds}s each"
    CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -G Ninja "${line_tables[@]}" -DVESK_FUZZ=ON \
        -DVESK_SANITIZE=ON -DVESK_BENCHMARKS=OFF >/dev/null
    cmake --build "$top/build-fuzz" -j "$jobs" --target fuzzers
    shopt -s nullglob
    local targets=("$top"/build-fuzz/bin/fuzz/*)
    for t in "${targets[@]}"; do
        local name corpus
        name=$(basename "$t")
        corpus="$top/build-fuzz/corpus/$name"
        mkdir -p "$corpus"
        echo "-- $name"
        # A finding is written next to the corpus and fails the run.
        if ! "$t" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$top/build-fuzz/findings-$name-" "$corpus" >"$top/build-fuzz/$name.log" 2>&1; then
            tail -n 40 "$top/build-fuzz/$name.log"
            echo "fuzz target $name found a failure (artifacts: build-fuzz/findings-$name-*)"
            return 1
        fi
        tail -n 6 "$top/build-fuzz/$name.log"
    done
}

# Each phase says how long it took: CI's time is bounded, and the builds are most of it.
timed() {
    local start=$SECONDS
    "$@"
    echo "== $1 took $((SECONDS - start)) s"
}

case "${1:-}" in
    "") timed plain ;;
    --sanitize) timed sanitize ;;
    --tsan) timed tsan ;;
    --fuzz) timed fuzz "${2:-30}" ;;
    --all)
        timed plain
        timed sanitize
        timed tsan
        timed fuzz "${2:-30}"
        ;;
    *)
        sed -n '2,10p' "$0"
        exit 2
        ;;
esac
echo "== all passed"
