#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and
# runs every one of them for the given time, spreading them over the cores. Each target
# first runs its whole seed corpus, then fuzzes. Prints the inputs executed per target; exits
# non-zero when any target found something (crash, sanitizer report, broken invariant, leak,
# timeout), leaving the input under <build>/fuzz-findings/.
#
# Usage: tools/run-fuzzers.sh [seconds-per-target] [build-folder] [cores]
#   defaults: 60 s, build-fuzz, all cores. Long runs: nice tools/run-fuzzers.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${2:-build-fuzz}
cores=${3:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBREVANTO_BUILD_FUZZERS=ON -DBREVANTO_BUILD_TESTS=OFF -DBREVANTO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target fuzz_targets --parallel "$cores"

targets=(state_bytes page_messages engine_document merge_erosion merge_reverb merge_midi_player merge_plugin_host)
workers=$(( cores / ${#targets[@]} ))
(( workers >= 1 )) || workers=1

run="$build/fuzz-run"
findings="$build/fuzz-findings"
rm -rf "$run" "$findings"
mkdir -p "$run" "$findings"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

pids=()
for target in "${targets[@]}"; do
    # New inputs go to a working copy: the seeds in the repository stay as they are.
    mkdir -p "$run/$target/corpus"
    cp tests/fuzz/corpus/"$target"/* "$run/$target/corpus/"
    for ((w = 0; w < workers; ++w)); do
        "$build/tests/fuzz/fuzz_$target" "$run/$target/corpus" \
            -dict=tests/fuzz/brevanto.dict -max_total_time="$seconds" -timeout=30 -max_len=16384 \
            -print_final_stats=1 -artifact_prefix="$findings/$target-" \
            >"$run/$target/worker-$w.log" 2>&1 &
        pids+=("$!:$target:$w")
    done
done

failed=0
for entry in "${pids[@]}"; do
    IFS=: read -r pid target w <<<"$entry"
    if ! wait "$pid"; then
        failed=1
        echo "FINDING in $target (worker $w): see $run/$target/worker-$w.log and $findings/" >&2
        grep -E "ERROR|runtime error|Invariant broken|SUMMARY" "$run/$target/worker-$w.log" | head -5 >&2 || true
    fi
done

total=0
printf '%-20s %15s %10s\n' target inputs exec/s
for target in "${targets[@]}"; do
    count=$(cat "$run/$target"/worker-*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
    total=$((total + count))
    printf '%-20s %15d %10d\n' "$target" "$count" $(( count / (seconds > 0 ? seconds : 1) ))
done
printf '%-20s %15d\n' total "$total"

exit "$failed"
