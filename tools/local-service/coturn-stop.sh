#!/usr/bin/env bash
# Stops what coturn-start.sh started in DIR. Safe to run twice.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: coturn-stop.sh DIR}"
exec "$HERE/stop-pidfile.sh" "$D/coturn/turnserver.pid"
