#!/usr/bin/env bash
# Builds everything and runs every test: a plain build first, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, with the project's assertions on. Does the whole set-up on a fresh Debian machine.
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
        run_suite "$build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORNADISK_SANITIZE=address -DTORNADISK_ASSERTIONS=ON \
            -DTORNADISK_BUILD_BENCHMARKS=OFF

    # The engine's cross-thread code under ThreadSanitizer: rings, host, audio engine stress,
    # the loader, the render service, the MIDI router and the installer wizard's worker.
    tsan="$build-tsan"
    cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORNADISK_SANITIZE=thread -DTORNADISK_ASSERTIONS=ON \
        -DTORNADISK_BUILD_BENCHMARKS=OFF
    cmake --build "$tsan" -j"$jobs" --target tornadisk_test_EngineHost tornadisk_test_AudioEngine \
        tornadisk_test_SourceLoader tornadisk_test_RenderService tornadisk_test_MidiRouterThreads \
        tornadisk_test_SetupWizard
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir "$tsan" --output-on-failure -j"$jobs" --timeout 900 \
            -R '^(EngineHostTest|AudioEngine|CommandRing|TakeRing|SpinLock|CpuLoad|Peaks|RetainedResources|SourceLoader|RenderService|MidiRouterThreads|SetupSnapshots|SetupWizardWindow)'
fi
