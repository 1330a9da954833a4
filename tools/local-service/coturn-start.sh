#!/usr/bin/env bash
# Starts a TURN/STUN server (coturn) on 127.0.0.1 on a free port for tests and
# for trying the media path by hand.
#   coturn-start.sh DIR
# Long-term credentials in one realm, a fixed relay port range on loopback and
# loopback peers allowed (relays to 127.0.0.1 are refused otherwise).
# Writes DIR/coturn/coturn.env (TURN_PORT, TURN_REALM, TURN_USER,
# TURN_PASSWORD_FILE, TURN_MIN_PORT, TURN_MAX_PORT, TURN_PID) and prints it.
# The password itself is kept in TURN_PASSWORD_FILE (0600), never printed.
# As root the server drops to the turnserver user.
set -euo pipefail
D="${1:?usage: coturn-start.sh DIR}"
TURNSERVER="$(command -v turnserver || echo /usr/bin/turnserver)"
[ -x "$TURNSERVER" ] || { echo "coturn-start.sh: coturn is not installed (apt-get install coturn)" >&2; exit 1; }
mkdir -p "$D"
D="$(cd "$D" && pwd)"
chmod 755 "$D"
rm -rf "$D/coturn"; mkdir -p "$D/coturn"
P="$D/coturn"

# shellcheck source-path=SCRIPTDIR source=free-ports.sh
source "$(dirname "$0")/free-ports.sh"
TURN_PORT="${TURN_PORT:-$(free_ports 1)}"
# A relay range of 40 ports that is free now, without the server's own port;
# the server only needs it while it runs.
for _ in 1 2 3 4 5; do
  read -r TURN_MIN_PORT TURN_MAX_PORT < <(free_port_range 40)
  if [ "$TURN_PORT" -lt "$TURN_MIN_PORT" ] || [ "$TURN_PORT" -gt "$TURN_MAX_PORT" ]; then break; fi
done
TURN_REALM="${TURN_REALM:-example.test}"
TURN_USER="${TURN_USER:-alice}"
TURN_PASSWORD="${TURN_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}"
umask 077
printf '%s' "$TURN_PASSWORD" > "$P/password"
umask 022

cat > "$P/turnserver.conf" <<CONF
listening-ip=127.0.0.1
listening-port=$TURN_PORT
relay-ip=127.0.0.1
min-port=$TURN_MIN_PORT
max-port=$TURN_MAX_PORT
lt-cred-mech
user=$TURN_USER:$TURN_PASSWORD
realm=$TURN_REALM
fingerprint
no-tls
no-dtls
no-cli
allow-loopback-peers
no-multicast-peers
userdb=$P/turndb
pidfile=$P/turnserver.pid
log-file=stdout
simple-log
CONF
chmod 600 "$P/turnserver.conf"

as_turn() { if [ "$(id -u)" -eq 0 ]; then chown -R turnserver "$P"; runuser -u turnserver -- "$@"; else "$@"; fi; }
as_turn "$TURNSERVER" -c "$P/turnserver.conf" > "$P/turnserver.log" 2>&1 &
# Ready once it takes TCP connections and has bound the UDP port as well (its
# listeners come up one after the other; a probe sent before the UDP one is
# lost).
for _ in $(seq 1 200); do
  if [ -s "$P/turnserver.pid" ] && (exec 3<>/dev/tcp/127.0.0.1/$TURN_PORT) 2>/dev/null &&
     ss -Hlun "sport = :$TURN_PORT" 2>/dev/null | grep -q 127.0.0.1; then
    break
  fi
  sleep 0.05
done
[ -s "$P/turnserver.pid" ] || { echo "coturn-start.sh: turnserver did not start; see $P/turnserver.log" >&2; cat "$P/turnserver.log" >&2; exit 1; }

cat > "$P/coturn.env" <<ENV
TURN_PORT=$TURN_PORT
TURN_REALM=$TURN_REALM
TURN_USER=$TURN_USER
TURN_PASSWORD_FILE=$P/password
TURN_MIN_PORT=$TURN_MIN_PORT
TURN_MAX_PORT=$TURN_MAX_PORT
TURN_PID=$(cat "$P/turnserver.pid")
ENV
cat "$P/coturn.env"
