#!/usr/bin/env bash
# Runs a test program with a display: the one there is, else a private Xvfb for this program.
# The private server takes a free number from 90 up, never :0: JUCE falls back to ":0.0" when
# DISPLAY is unset, so another test program running beside this one would otherwise connect
# to this server and lose its connection (and exit) when this program's server stops.
#
# With --window-manager first, the program always gets a private Xvfb (whatever DISPLAY says),
# with Openbox managing its windows as on a user's desktop: the program starts only once Openbox
# has taken the screen (it names itself on the root window).
#
# With BREVANTO_TEST_LOAD set, the program runs with every core busy (with-load.sh); the display
# and the window manager start before the load does.
window_manager=
if [[ "${1:-}" == --window-manager ]]; then
    window_manager=openbox
    shift
fi

run=("$@")
if [[ -n "${BREVANTO_TEST_LOAD:-}" ]]; then
    run=("$(dirname "$(readlink -f "$0")")/with-load.sh" "$@")
fi

if [[ -n "${DISPLAY:-}" && -z "$window_manager" ]]; then
    exec "${run[@]}"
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
manager=
manager_log=
stop() {
    [[ -n "$manager" ]] && { kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null; }
    [[ -n "$manager_log" ]] && rm -f "$manager_log"
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
}
trap stop EXIT
export DISPLAY=":$number"

if [[ -n "$window_manager" ]]; then
    manager_log=$(mktemp)
    # The configuration is fixed here, so that a developer's own Openbox settings change nothing.
    openbox --sm-disable --config-file "$(dirname "$(readlink -f "$0")")/openbox-rc.xml" >"$manager_log" 2>&1 &
    manager=$!
    # In charge once it has named itself on the root and published its (empty) client list.
    ready=
    for _ in $(seq 1 200); do
        kill -0 "$manager" 2>/dev/null || break
        properties=$(obxprop --root 2>/dev/null)
        if [[ "$properties" == *_NET_SUPPORTING_WM_CHECK* && "$properties" == *_NET_CLIENT_LIST\(* ]]; then
            ready=1
            break
        fi
        sleep 0.05
    done
    if [[ -z "$ready" ]]; then
        echo "Openbox did not take the display :$number" >&2
        cat "$manager_log" >&2
        exit 1
    fi
fi

"${run[@]}"
