#!/usr/bin/env bash
# Builds the program and starts it. Does the whole set-up on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup-deps.sh

build=${TORNADISK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

exec "$build/orvek Tornadisk" "$@"
