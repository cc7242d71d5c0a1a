#!/usr/bin/env bash
# Builds everything and runs every test: a plain build first, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer. Does the whole set-up on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh

jobs=$(nproc)
build=${TORNADISK_BUILD_DIR:-build}

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j"$jobs"
    # Tests that open windows find a display; the rest don't care.
    xvfb-run -a -s "-screen 0 1280x800x24" \
        ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900
}

run_suite "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "${TORNADISK_SKIP_SANITIZERS:-0}" != "1" ]; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite "$build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORNADISK_SANITIZE=address -DTORNADISK_BUILD_BENCHMARKS=OFF
fi
