#!/usr/bin/env bash
# Builds everything and runs every test: the main build, then the unit tests built with
# ThreadSanitizer and again with AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# targets over their corpora and 60 s of fuzzing each.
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
cmake --build "$prefix-tsan" --parallel "$jobs" --target unit_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$prefix-tsan" --output-on-failure --no-tests=error --parallel "$jobs" -L unit

# Memory errors, leaks and undefined behaviour: the unit-test programs built with
# AddressSanitizer and UndefinedBehaviorSanitizer. The options hold while building too: the
# build lists each program's tests by running it.
export ASAN_OPTIONS="detect_leaks=1 detect_stack_use_after_return=1 check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
cmake -S . -B "$prefix-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBREVANTO_SANITIZER=address,undefined -DBREVANTO_BUILD_BENCHMARKS=OFF
cmake --build "$prefix-asan" --parallel "$jobs" --target unit_tests
ctest --test-dir "$prefix-asan" --output-on-failure --no-tests=error --parallel "$jobs" -L unit
unset ASAN_OPTIONS UBSAN_OPTIONS

# The fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer), side by side.
tools/run-fuzzers.sh 60 "$prefix-fuzz" "$jobs"
