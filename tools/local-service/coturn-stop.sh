#!/usr/bin/env bash
# Stops what coturn-start.sh started in DIR. Safe to run twice.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: coturn-stop.sh DIR}"
exec "$HERE/stop-pidfile.sh" "$D/coturn/turnserver.pid"
