#!/usr/bin/env bash
# Stops the prosody that start.sh started in DIR and starts it again with the
# same configuration, certificate, ports, users and data, so that clients can
# reconnect to the same service. Updates PROSODY_PID in DIR/service.env.
#   prosody-restart.sh DIR [stop|start|restart]   (default restart)
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
D="${1:?usage: prosody-restart.sh DIR [stop|start|restart]}"
WHAT="${2:-restart}"
D="$(cd "$D" && pwd)"
P="$D/prosody"
[ -f "$P/prosody.cfg.lua" ] || { echo "prosody-restart.sh: no service in $D" >&2; exit 1; }
C2S_PORT="$(sed -n 's/^C2S_PORT=//p' "$D/service.env")"

stop_prosody() {
  "$(dirname "$0")/stop-pidfile.sh" "$P/prosody.pid" 200
  rm -f "$P/prosody.pid"
}

start_prosody() {
  as_prosody() { if [ "$(id -u)" -eq 0 ]; then runuser -u prosody -- "$@"; else "$@"; fi; }
  as_prosody prosody --config "$P/prosody.cfg.lua" -F >> "$P/console.log" 2>&1 &
  for _ in $(seq 1 200); do
    if [ -s "$P/prosody.pid" ] && (exec 3<>/dev/tcp/127.0.0.1/$C2S_PORT) 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  [ -s "$P/prosody.pid" ] || { echo "prosody-restart.sh: prosody did not start; see $P/console.log" >&2; exit 1; }
  sed -i "s/^PROSODY_PID=.*/PROSODY_PID=$(cat "$P/prosody.pid")/" "$D/service.env"
}

case "$WHAT" in
  stop) stop_prosody ;;
  start) start_prosody ;;
  restart) stop_prosody; start_prosody ;;
  *) echo "prosody-restart.sh: unknown action $WHAT" >&2; exit 2 ;;
esac
