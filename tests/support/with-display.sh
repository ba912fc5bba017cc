#!/usr/bin/env bash
# Runs a test program with a display: the one there is, else a private Xvfb for this program.
# The private server takes a free number from 90 up, never :0: JUCE falls back to ":0.0" when
# DISPLAY is unset, so another test program running beside this one would otherwise connect
# to this server and lose its connection (and exit) when this program's server stops.
if [[ -n "${DISPLAY:-}" ]]; then
    exec "$@"
fi

# Programs started together choose their numbers one at a time.
exec 9>"${TMPDIR:-/tmp}/brevanto-xvfb.lock"
flock 9

server=
for number in $(seq 90 299); do
    [[ -e "/tmp/.X${number}-lock" || -e "/tmp/.X11-unix/X${number}" ]] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -noreset 9>&- 2>/dev/null &
    server=$!
    for _ in $(seq 1 200); do
        [[ -S "/tmp/.X11-unix/X${number}" ]] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$server" 2>/dev/null && [[ -S "/tmp/.X11-unix/X${number}" ]] && break
    server=
done

flock -u 9
exec 9>&-

[[ -n "$server" ]] || { echo "Xvfb did not start" >&2; exit 1; }
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT
export DISPLAY=":$number"
"$@"
