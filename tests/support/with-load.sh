#!/usr/bin/env bash
# Runs a program as on a loaded machine: every core kept busy by twice as many busy processes as
# there are cores, at the program's own nice value, and the program (the host) stopped for a while
# each time it starts a browser, as a host whose threads are late at the worst moment.
#
# The browser is started through browser-that-stops-its-host.sh, named as the browser folder's
# "chromium": it stops its parent (SIGSTOP), has it continued after BREVANTO_LOAD_STOP_SECONDS
# (3 unless given) and runs the real browser at once. The busy processes end with this script,
# also when it is killed (each is told so by the kernel when its parent dies).
#
# At the end it says how busy the cores were while the program ran, and each stop.
set -u

support=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d "${TMPDIR:-/tmp}/brevanto-load.XXXXXX")

# The browser the program would have run: the one it is told of, else the installed one.
real_browser=
for candidate in "${WEBVIEW2_BROWSER_EXECUTABLE_FOLDER:+$WEBVIEW2_BROWSER_EXECUTABLE_FOLDER/chromium}" \
                 "${WEBVIEW2_BROWSER_EXECUTABLE_FOLDER:+$WEBVIEW2_BROWSER_EXECUTABLE_FOLDER/chrome}" \
                 /usr/bin/chromium /usr/lib/chromium/chromium; do
    [[ -n "$candidate" && -x "$candidate" ]] && { real_browser=$candidate; break; }
done
[[ -n "$real_browser" ]] || { echo "with-load.sh: no browser to run" >&2; exit 1; }
ln -s "$support/browser-that-stops-its-host.sh" "$work/chromium"
export BREVANTO_LOAD_BROWSER=$real_browser
export BREVANTO_LOAD_STOP_SECONDS=${BREVANTO_LOAD_STOP_SECONDS:-3}
export BREVANTO_LOAD_LOG=$work/stops.log
export WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$work
: >"$BREVANTO_LOAD_LOG"

# Busy time and all time of each core (/proc/stat: user nice system idle iowait irq softirq steal).
core_times() {
    awk '/^cpu[0-9]/ { total = 0; for (i = 2; i <= 9; ++i) total += $i; print $1, total - $5 - $6, total }' /proc/stat
}

busy=()
cores=$(nproc)
stop_load() {
    ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null
    ((${#busy[@]})) && wait "${busy[@]}" 2>/dev/null
    busy=()
}
finish() {
    stop_load
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

before=$(core_times)
for _ in $(seq 1 $((2 * cores))); do
    setpriv --pdeathsig KILL sh -c 'while :; do :; done' &
    busy+=($!)
done
started=$(date +%s.%N)

"$@"
status=$?

after=$(core_times)
load_average=$(cut -d' ' -f1 /proc/loadavg)
stop_load
seconds=$(awk -v from="$started" -v to="$(date +%s.%N)" 'BEGIN { print to - from }')

# Per core: the share of its time spent busy while the program ran.
shares=$(join <(echo "$before") <(echo "$after") | awk '{ d = $5 - $3; printf "%.1f\n", (d > 0 ? 100 * ($4 - $2) / d : 0) }')
stops=$(grep -c '^stop ' "$BREVANTO_LOAD_LOG")
continued=$(grep -c '^continued ' "$BREVANTO_LOAD_LOG")
{
    printf 'Load: %d busy processes on %d cores for %.0f s; cores busy %s%% (least busy %s%%); load average %s at the end\n' \
        $((2 * cores)) "$cores" "$seconds" \
        "$(echo "$shares" | awk '{ s += $1 } END { printf "%.1f", NR ? s / NR : 0 }')" \
        "$(echo "$shares" | sort -n | head -1)" "$load_average"
    printf 'Load: the host stopped %d times for %s s as a browser started, continued %d times\n' \
        "$stops" "$BREVANTO_LOAD_STOP_SECONDS" "$continued"
    sed 's/^/Load:   /' "$BREVANTO_LOAD_LOG"
} >&2
exit "$status"
