#!/usr/bin/env bash
# Starts the whole local service on loopback: prosody (with the call bridge's
# component port), dnsmasq (the domain's SRV record), coturn and the
# call-bridge simulator playing a scenario.
#   demo-start.sh DIR [SCENARIO]     SCENARIO defaults to the demo: two users,
#                                    a huddlet with a passcode, a scheduled
#                                    conference
#   BRIDGE_SIM=PATH                  the bridge-sim program (default: the
#                                    default build's)
# Writes DIR/local-service.env (service.env, coturn.env and dnsmasq.env
# together, plus BRIDGE_PID and SCENARIO) and prints how to sign in.
# demo-stop.sh DIR stops everything again.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
D="${1:?usage: demo-start.sh DIR [SCENARIO]}"
SCENARIO="${2:-$HERE/bridge_sim/scenarios/demo.json}"
BRIDGE_SIM="${BRIDGE_SIM:-$ROOT/build/default/tools/local-service/bridge_sim/bridge-sim}"
[ -x "$BRIDGE_SIM" ] || { echo "demo-start.sh: $BRIDGE_SIM is not built (cmake --build --preset default --target bridge-sim)" >&2; exit 1; }
[ -r "$SCENARIO" ] || { echo "demo-start.sh: no scenario $SCENARIO" >&2; exit 1; }
SCENARIO="$(cd "$(dirname "$SCENARIO")" && pwd)/$(basename "$SCENARIO")"
# A bad scenario is refused before anything starts.
"$BRIDGE_SIM" --scenario "$SCENARIO" --check >/dev/null

mkdir -p "$D"
D="$(cd "$D" && pwd)"
fail() { echo "demo-start.sh: $1" >&2; "$HERE/demo-stop.sh" "$D" >/dev/null 2>&1 || true; exit 1; }

"$HERE/start.sh" "$D" >/dev/null || fail "prosody did not start"
# shellcheck disable=SC1091
source "$D/service.env"
# A free port can be taken by someone else between its choice and its use:
# each server gets three tries.
retry() { for _ in 1 2 3; do "$@" >/dev/null 2>&1 && return 0; done; "$@" >/dev/null; }
retry "$HERE/dnsmasq-start.sh" "$D" "host-record=xmpp.$DOMAIN,127.0.0.1" \
  "srv-host=_xmpp-client._tcp.$DOMAIN,xmpp.$DOMAIN,$C2S_PORT,0,5" || fail "dnsmasq did not start"
retry "$HERE/coturn-start.sh" "$D" || fail "coturn did not start"
# shellcheck disable=SC1091
source "$D/dnsmasq/dnsmasq.env"
# shellcheck disable=SC1091
source "$D/coturn/coturn.env"

B="$D/bridge"
rm -f "$B/ready"
accounts=()
for user in "$USER1:$PASS_FILE1" "$USER2:$PASS_FILE2"; do
  # Only the scenario's users get an extra resource.
  if grep -q "\"name\"[[:space:]]*:[[:space:]]*\"${user%%:*}\"" "$SCENARIO"; then accounts+=(--account "$user"); fi
done
"$BRIDGE_SIM" --scenario "$SCENARIO" --server "127.0.0.1:$COMP_PORT" --domain "$DOMAIN" \
  --secret-file "$BRIDGE_SECRET_FILE" --component "$BRIDGE_JID" --pubsub "$PUBSUB_JID" \
  --turn "127.0.0.1:$TURN_PORT" --turn-user "$TURN_USER" --turn-password-file "$TURN_PASSWORD_FILE" \
  --c2s "127.0.0.1:$C2S_PORT" --ca "$CA_FILE" "${accounts[@]}" --ready-file "$B/ready" \
  > "$B/bridge-sim.log" 2>&1 &
BRIDGE_PID=$!
echo "$BRIDGE_PID" > "$B/bridge-sim.pid"
for _ in $(seq 1 600); do
  [ -e "$B/ready" ] && break
  kill -0 "$BRIDGE_PID" 2>/dev/null || { cat "$B/bridge-sim.log" >&2; fail "bridge-sim ended"; }
  sleep 0.05
done
[ -e "$B/ready" ] || { cat "$B/bridge-sim.log" >&2; fail "bridge-sim did not get ready"; }

{
  cat "$D/service.env" "$D/dnsmasq/dnsmasq.env" "$D/coturn/coturn.env"
  echo "BRIDGE_PID=$BRIDGE_PID"
  echo "BRIDGE_LOG=$B/bridge-sim.log"
  echo "SCENARIO=$SCENARIO"
} > "$D/local-service.env"

cat <<INFO
The local service runs on 127.0.0.1 (stop it with: $HERE/demo-stop.sh $D)
  XMPP domain $DOMAIN: server 127.0.0.1:$C2S_PORT, or by SRV through the DNS server 127.0.0.1:$DNS_PORT
  trust the certificate authority $CA_FILE
  sign in as $USER1@$DOMAIN (password in $PASS_FILE1) or $USER2@$DOMAIN (password in $PASS_FILE2)
  call bridge $BRIDGE_JID (log $B/bridge-sim.log), TURN server 127.0.0.1:$TURN_PORT
  e.g. xmpp-probe --jid $USER1@$DOMAIN --password-file $PASS_FILE1 --server 127.0.0.1:$C2S_PORT --ca $CA_FILE
INFO
