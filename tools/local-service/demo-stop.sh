#!/usr/bin/env bash
# Stops what demo-start.sh started in DIR: the simulators first (it signs its
# extra resources out), then the servers. Safe to run twice.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: demo-stop.sh DIR}"
for pidfile in "$D"/bridge/bridge-sim.pid "$D"/bridge[0-9]/bridge-sim.pid; do
  [ -e "$pidfile" ] || continue
  "$HERE/stop-pidfile.sh" "$pidfile" 200
  rm -f "$pidfile"
done
"$HERE/coturn-stop.sh" "$D"
"$HERE/dnsmasq-stop.sh" "$D"
"$HERE/stop.sh" "$D"
exit 0
