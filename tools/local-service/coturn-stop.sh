#!/usr/bin/env bash
# Stops what coturn-start.sh started in DIR. Safe to run twice.
set -uo pipefail
D="${1:?usage: coturn-stop.sh DIR}"
pidfile="$D/coturn/turnserver.pid"
[ -s "$pidfile" ] || exit 0
pid="$(cat "$pidfile")"
kill -TERM "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -KILL "$pid" 2>/dev/null || true
exit 0
