#!/usr/bin/env bash
# Builds everything and runs every test: a plain build first (and a smoke run of each benchmark),
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer with the project's
# assertions on, then the threaded suites under ThreadSanitizer. Does the whole set-up on a
# fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
source tools/configure.sh

jobs=$(nproc)
build=${TORNADISK_BUILD_DIR:-build}

# One Xvfb for the whole run. "-noreset": by default the server resets whenever its last client
# leaves, and a test connecting in that moment is dropped (a failed open or a SIGPIPE).
xvfb() { xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$@"; }

run_suite() {
    local dir=$1; shift
    configure "$dir" "$@"
    cmake --build "$dir" -j"$jobs"
    # Tests that open windows find a display; the rest don't care.
    xvfb ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900
}

run_suite "$build"

# Every benchmark program once, for a minimal time, so none can rot unnoticed: each must start
# and finish; no timing is judged here. They paint on a display of their own, as the tests do
# (without one the framework would try ":0", whatever server may be there).
smoke_log="$build/benchmark-smoke.log"
if ! find "$build" -maxdepth 1 -type f -name 'tornadisk_bench_*' -perm -u+x -print0 |
        xvfb xargs -0 -r -P"$jobs" -I{} env {} --benchmark_min_time=0.01 > "$smoke_log" 2>&1; then
    cat "$smoke_log"
    echo "A benchmark program failed its smoke run" >&2
    exit 1
fi

if [ "${TORNADISK_SKIP_SANITIZERS:-0}" != "1" ]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS="suppressions='$PWD/tools/lsan-suppressions.txt'" \
        run_suite "$build-asan" -DTORNADISK_SANITIZE=address -DTORNADISK_ASSERTIONS=ON \
            -DTORNADISK_BUILD_BENCHMARKS=OFF

    # Every suite labelled "threads" (see cmake/TornadiskTargets.cmake) under ThreadSanitizer.
    tsan="$build-tsan"
    configure "$tsan" -DTORNADISK_SANITIZE=thread -DTORNADISK_ASSERTIONS=ON \
        -DTORNADISK_BUILD_BENCHMARKS=OFF
    cmake --build "$tsan" -j"$jobs" --target tornadisk_threaded_tests
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions='$PWD/tools/tsan-suppressions.txt'" xvfb \
        ctest --test-dir "$tsan" --output-on-failure -j"$jobs" --timeout 900 -L '^threads$'
fi
