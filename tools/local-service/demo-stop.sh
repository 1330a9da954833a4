#!/usr/bin/env bash
# Stops what demo-start.sh started in DIR: the simulator first (it signs its
# extra resources out), then the servers. Safe to run twice.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: demo-stop.sh DIR}"
"$HERE/stop-pidfile.sh" "$D/bridge/bridge-sim.pid" 200
rm -f "$D/bridge/bridge-sim.pid"
"$HERE/coturn-stop.sh" "$D"
"$HERE/dnsmasq-stop.sh" "$D"
"$HERE/stop.sh" "$D"
exit 0
