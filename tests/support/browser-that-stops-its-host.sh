#!/bin/sh
# Stands in for the browser under with-load.sh: a browser started by a host (with the DevTools
# pipe) stops that host at once, as a busy machine would leave its threads late just as the
# browser's first windows come, and the host is continued BREVANTO_LOAD_STOP_SECONDS later. The
# real browser runs straight away, in this process.
host=$PPID
case " $* " in
*" --remote-debugging-pipe "*)
    kill -STOP "$host"
    echo "stop $(date +%s.%3N) host $host browser $$" >>"$BREVANTO_LOAD_LOG"
    # In a session of its own, so that nothing the host does to the browser's processes reaches
    # it; without the pipes, so that the browser's end is seen when it comes.
    setsid sh -c 'sleep "$1"; kill -CONT "$2"; echo "continued $(date +%s.%3N) host $2" >>"$3"' \
        continue-host "$BREVANTO_LOAD_STOP_SECONDS" "$host" "$BREVANTO_LOAD_LOG" \
        </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
    ;;
esac
exec "$BREVANTO_LOAD_BROWSER" "$@"
