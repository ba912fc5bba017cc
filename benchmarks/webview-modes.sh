#!/usr/bin/env bash
# What a shown editor costs in each web-view mode, side by side: `tessaline-host --editor` in the
# embedded mode and by screencast, at 460 x 424 and at 690 x 636, and at 460 x 424 once shown and
# then hidden (its window unmapped, as a host hides a closed plug-in window; the row counts only
# where the page comes back when shown again), each under a private Xvfb with a fresh home (so a
# fresh browser profile). Prints each CPU figure (host and every process it started, in % of one
# core) and the ratio embedded / screencast.
# Usage: benchmarks/webview-modes.sh [build-folder] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
seconds=${2:-10}
# A build of any type: the bundle lies in a folder named after it, and so does the host where the
# generator makes several types at once. The newest wins where there are several.
newest() {
    local found=() path
    for path in "$@"; do [[ -e "$path" ]] && found+=("$path"); done
    [[ ${#found[@]} -gt 0 ]] || return 0
    ls -td -- "${found[@]}" | head -n 1
}
shopt -s nullglob
host=$(newest "$build"/tools/host/tessaline-host "$build"/tools/host/*/tessaline-host)
bundle=$(newest "$build"/plugin/BrevantoTessaline_artefacts/*/VST3/"Brevanto Tessaline.vst3")
shopt -u nullglob
[[ -x "$host" && -d "$bundle" ]] || { echo "build $build first (tessaline-host and the VST3 bundle)" >&2; exit 1; }

cpu_of() { # mode size [hidden]
    local home output
    home=$(mktemp -d)
    # No DISPLAY: with-display.sh starts a private server for this run alone.
    output=$(env -u DISPLAY HOME="$home" BREVANTO_WEBVIEW_MODE="$1" tests/support/with-display.sh \
             "$host" --editor --plugin "$bundle" --size "$2" --seconds "$seconds" ${3:+--hidden} 2>/dev/null) || true
    rm -rf "$home"
    grep -q "^Mode: *$1 " <<<"$output" || { echo "n/a"; return; }
    [[ -z "${3:-}" ]] || grep -q "^Shown: *the page on screen again" <<<"$output" || { echo "n/a"; return; }
    sed -n 's/^CPU: *\([0-9.]*\)%.*/\1/p' <<<"$output"
}

printf "%-15s  %10s  %10s  %18s\n" editor embedded screencast "embedded/screencast"
for row in 460x424 690x636 "460x424 hidden"; do
    read -r size hidden <<<"$row"
    embedded=$(cpu_of embedded "$size" "$hidden")
    screencast=$(cpu_of screencast "$size" "$hidden")
    ratio=$(awk -v e="$embedded" -v s="$screencast" 'BEGIN { if (e + 0 > 0 && s + 0 > 0) printf "%.2f", e / s; else print "n/a" }')
    printf "%-15s  %9s%%  %9s%%  %18s\n" "$row" "$embedded" "$screencast" "$ratio"
done
