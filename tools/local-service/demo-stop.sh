#!/usr/bin/env bash
# Stops what demo-start.sh started in DIR: the simulator first (it signs its
# extra resources out), then the servers. Safe to run twice.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: demo-stop.sh DIR}"
pidfile="$D/bridge/bridge-sim.pid"
if [ -s "$pidfile" ]; then
  pid="$(cat "$pidfile")"
  if kill -TERM "$pid" 2>/dev/null; then
    for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
fi
"$HERE/coturn-stop.sh" "$D"
"$HERE/dnsmasq-stop.sh" "$D"
"$HERE/stop.sh" "$D"
exit 0
