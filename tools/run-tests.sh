#!/usr/bin/env bash
# Builds everything and runs every test: the main build, then the ThreadSanitizer build of the
# unit tests, then the fuzz targets over their corpora and 60 s of fuzzing each.
# Usage: tools/run-tests.sh [build-folder-prefix]
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${1:-build}
jobs=$(nproc)

tools/install-dependencies.sh

cmake -S . -B "$prefix" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$prefix" --parallel "$jobs"
ctest --test-dir "$prefix" --output-on-failure --no-tests=error --parallel "$jobs"

# The race tests: the unit-test programs built with ThreadSanitizer.
cmake -S . -B "$prefix-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBREVANTO_SANITIZER=thread -DBREVANTO_BUILD_BENCHMARKS=OFF
cmake --build "$prefix-tsan" --parallel "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$prefix-tsan" --output-on-failure --no-tests=error --parallel "$jobs" -L unit

# The fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer), side by side.
tools/run-fuzzers.sh 60 "$prefix-fuzz" "$jobs"
