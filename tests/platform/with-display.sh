#!/usr/bin/env bash
# Runs a test program with a display: the one there is, else a private Xvfb for this program.
# Xvfb picks a free display number itself (-displayfd), so programs started together never
# share or fight over one.
if [[ -n "${DISPLAY:-}" ]]; then
    exec "$@"
fi

numberFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numberFile" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$numberFile"' EXIT

for _ in $(seq 1 200); do
    [[ -s "$numberFile" ]] && break
    kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$(tr -d '\n' <"$numberFile")"
"$@"
