#!/usr/bin/env bash
# Sourced by start.sh and test.sh: configures a build folder the same way for both, so that one
# folder serves the two. Clang 14 builds the project (its precompiled headers load lazily, so
# every file starts from JUCE's headers already parsed); Debian's clang-14 package installs it.
# Warnings are errors here, in the build CI runs, and not for whoever builds the project with a
# compiler of their own.
configure() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTORNADISK_WERROR=ON "$@"
}
