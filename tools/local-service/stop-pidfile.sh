#!/usr/bin/env bash
# Stops the process named by PIDFILE: SIGTERM, then SIGKILL when it is still
# there after TRIES checks 50 ms apart (default 100). Nothing to do when the
# file is missing or empty, or the process is already gone. Always exits 0.
#   stop-pidfile.sh PIDFILE [TRIES]
set -uo pipefail
pidfile="${1:?usage: stop-pidfile.sh PIDFILE [TRIES]}"
tries="${2:-100}"
[ -s "$pidfile" ] || exit 0
pid="$(cat "$pidfile")"
kill -TERM "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 "$tries"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -KILL "$pid" 2>/dev/null || true
exit 0
