#!/usr/bin/env bash
# Stops what start.sh started in DIR. Safe to run twice.
set -uo pipefail
D="${1:?usage: stop.sh DIR}"
for pidfile in "$D"/prosody/prosody.pid "$D"/*/*.pid; do
  [ -s "$pidfile" ] || continue
  pid="$(cat "$pidfile")"
  kill -TERM "$pid" 2>/dev/null || continue
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
done
exit 0
