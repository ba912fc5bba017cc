#!/usr/bin/env bash
# Runs a test program on a private Xvfb with Openbox managing its windows (see with-display.sh).
exec "$(dirname "$(readlink -f "$0")")/with-display.sh" --window-manager "$@"
