#!/usr/bin/env bash
# Runs a test program with a display: the one there is, else a private Xvfb for this program.
if [[ -n "${DISPLAY:-}" ]]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
