#!/usr/bin/env bash
# Builds the program and starts it. Does the whole set-up on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh
source tools/configure.sh

build=${TORNADISK_BUILD_DIR:-build}
configure "$build"
# Only the program and what it links: the tests, benchmarks and installer wait for tools/test.sh.
cmake --build "$build" -j"$(nproc)" --target tornadisk_main

exec "$build/orvek Tornadisk" "$@"
