#!/usr/bin/env bash
# Starts a TURN/STUN server (coturn) on 127.0.0.1 on a free port for tests and
# for trying the media path by hand.
#   coturn-start.sh DIR
# Long-term credentials in one realm, a fixed relay port range on loopback and
# loopback peers allowed (relays to 127.0.0.1 are refused otherwise).
# Writes DIR/coturn/coturn.env (TURN_PORT, TURN_REALM, TURN_USER,
# TURN_PASSWORD_FILE, TURN_MIN_PORT, TURN_MAX_PORT, TURN_PID) and prints it.
# The password itself is kept in TURN_PASSWORD_FILE (0600), never printed.
# As root the server drops to the turnserver user (not inside a user
# namespace of a test, where that user has no identity). TURN_LISTEN_IP
# replaces 127.0.0.1 as the listening and relay address.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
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
GIVEN_TURN_PORT="${TURN_PORT:-}"
TURN_REALM="${TURN_REALM:-example.test}"
TURN_USER="${TURN_USER:-alice}"
TURN_PASSWORD="${TURN_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}"
umask 077
printf '%s' "$TURN_PASSWORD" > "$P/password"
umask 022

TURN_LISTEN_IP="${TURN_LISTEN_IP:-127.0.0.1}"
in_user_namespace() { ! grep -qE '^[[:space:]]*0[[:space:]]+0[[:space:]]+4294967295' /proc/self/uid_map; }
as_turn() { if [ "$(id -u)" -eq 0 ] && ! in_user_namespace; then chown -R turnserver "$P"; runuser -u turnserver -- "$@"; else "$@"; fi; }

# Ready once the server holds both its TCP and its UDP port (its listeners
# come up one after the other; a probe sent before the UDP one is lost). A
# port someone else took between the choice and the bind is a failed try:
# the server is stopped and started again on other ports.
started=0
for attempt in 1 2 3; do
  TURN_PORT="${GIVEN_TURN_PORT:-$(free_ports 1)}"
  # A relay range of 40 ports that is free now, without the server's own
  # port; the server only needs it while it runs.
  for _ in 1 2 3 4 5; do
    read -r TURN_MIN_PORT TURN_MAX_PORT < <(free_port_range 40)
    if [ "$TURN_PORT" -lt "$TURN_MIN_PORT" ] || [ "$TURN_PORT" -gt "$TURN_MAX_PORT" ]; then break; fi
  done
  cat > "$P/turnserver.conf" <<CONF
listening-ip=$TURN_LISTEN_IP
listening-port=$TURN_PORT
relay-ip=$TURN_LISTEN_IP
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
  rm -f "$P/turnserver.pid"
  as_turn "$TURNSERVER" -c "$P/turnserver.conf" > "$P/turnserver.log" 2>&1 &
  taken=0
  for _ in $(seq 1 200); do
    if [ -s "$P/turnserver.pid" ]; then
      pid="$(tr -dc '0-9' < "$P/turnserver.pid")"
      tcp=0 udp=0
      port_holder "$pid" tcp "$TURN_PORT" || tcp=$?
      port_holder "$pid" udp "$TURN_PORT" || udp=$?
      if [ "$tcp" -eq 0 ] && [ "$udp" -eq 0 ]; then started=1; break; fi
      if [ "$tcp" -eq 2 ] || [ "$udp" -eq 2 ]; then taken=1; break; fi
    fi
    sleep 0.05
  done
  [ "$started" -eq 1 ] && break
  "$(dirname "$0")/stop-pidfile.sh" "$P/turnserver.pid"
  if [ "$taken" -eq 1 ]; then
    echo "coturn-start.sh: port $TURN_PORT was taken (attempt $attempt)" >&2
  else
    echo "coturn-start.sh: turnserver did not take port $TURN_PORT (attempt $attempt)" >&2
  fi
  [ -n "$GIVEN_TURN_PORT" ] && break
done
[ "$started" -eq 1 ] || { echo "coturn-start.sh: turnserver did not start; see $P/turnserver.log" >&2; cat "$P/turnserver.log" >&2; exit 1; }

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
