#!/usr/bin/env bash
# Stops the daemon that pulseaudio-start.sh started in DIR. Safe to run twice.
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: pulseaudio-stop.sh DIR}"
exec "$HERE/stop-pidfile.sh" "$D/pulseaudio/pulseaudio.pid"
