#!/usr/bin/env bash
# Starts the whole local service on loopback: prosody (with the call bridges'
# component port), dnsmasq (the domain's SRV record), coturn and one
# call-bridge simulator per scenario.
#   demo-start.sh DIR [SCENARIO [SCENARIO ...]]
#                                    SCENARIO defaults to the demo: two users,
#                                    a huddlet with a passcode, a scheduled
#                                    conference. Each further SCENARIO starts
#                                    one more bridge (bridge2.DOMAIN, ...; up
#                                    to 9), which answers only the control
#                                    protocol: the users' own-account items
#                                    come from the first.
#   BRIDGE_SIM=PATH                  the bridge-sim program (default: the
#                                    default build's)
# Writes DIR/local-service.env (service.env, coturn.env and dnsmasq.env
# together, plus BRIDGE_PID, BRIDGE_LOG and SCENARIO, and for each further
# bridge n BRIDGEn_PID, BRIDGEn_LOG and BRIDGEn_SCENARIO) and prints how to
# sign in. demo-stop.sh DIR stops everything again.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
D="${1:?usage: demo-start.sh DIR [SCENARIO [SCENARIO ...]]}"
shift
[ "$#" -ge 1 ] || set -- "$HERE/bridge_sim/scenarios/demo.json"
[ "$#" -le 9 ] || { echo "demo-start.sh: at most 9 bridges" >&2; exit 2; }
BRIDGE_SIM="${BRIDGE_SIM:-$ROOT/build/default/tools/local-service/bridge_sim/bridge-sim}"
[ -x "$BRIDGE_SIM" ] || { echo "demo-start.sh: $BRIDGE_SIM is not built (cmake --build --preset default --target bridge-sim)" >&2; exit 1; }
SCENARIOS=()
for SCENARIO in "$@"; do
  [ -r "$SCENARIO" ] || { echo "demo-start.sh: no scenario $SCENARIO" >&2; exit 1; }
  SCENARIO="$(cd "$(dirname "$SCENARIO")" && pwd)/$(basename "$SCENARIO")"
  # A bad scenario is refused before anything starts.
  "$BRIDGE_SIM" --scenario "$SCENARIO" --check >/dev/null
  SCENARIOS+=("$SCENARIO")
done
SCENARIO="${SCENARIOS[0]}"

mkdir -p "$D"
D="$(cd "$D" && pwd)"
fail() { echo "demo-start.sh: $1" >&2; "$HERE/demo-stop.sh" "$D" >/dev/null 2>&1 || true; exit 1; }

# Prosody's ports are chosen free and can be taken before it binds them:
# three tries, whatever a failed one started stopped first.
started=0
for _ in 1 2 3; do
  if BRIDGE_COUNT="${#SCENARIOS[@]}" "$HERE/start.sh" "$D" >/dev/null; then started=1; break; fi
  "$HERE/stop.sh" "$D" >/dev/null 2>&1 || true
done
[ "$started" -eq 1 ] || fail "prosody did not start"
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

# Starts bridge n (1-based) with its scenario and waits until it is ready.
# Only the first signs the scenario's users in for their own-account items.
start_bridge() {
  local n="$1" scenario="$2" dir jid secret_file
  local accounts=()
  if [ "$n" -eq 1 ]; then
    dir="$D/bridge" jid="$BRIDGE_JID" secret_file="$BRIDGE_SECRET_FILE"
    for user in "$USER1:$PASS_FILE1" "$USER2:$PASS_FILE2"; do
      # Only the scenario's users get an extra resource.
      if grep -q "\"name\"[[:space:]]*:[[:space:]]*\"${user%%:*}\"" "$scenario"; then accounts+=(--account "$user"); fi
    done
  else
    local jid_key="BRIDGE${n}_JID" secret_key="BRIDGE${n}_SECRET_FILE"
    dir="$D/bridge$n" jid="${!jid_key}" secret_file="${!secret_key}"
  fi
  rm -f "$dir/ready"
  "$BRIDGE_SIM" --scenario "$scenario" --server "127.0.0.1:$COMP_PORT" --domain "$DOMAIN" \
    --secret-file "$secret_file" --component "$jid" --pubsub "$PUBSUB_JID" \
    --turn "127.0.0.1:$TURN_PORT" --turn-user "$TURN_USER" --turn-password-file "$TURN_PASSWORD_FILE" \
    --c2s "127.0.0.1:$C2S_PORT" --ca "$CA_FILE" "${accounts[@]}" --ready-file "$dir/ready" \
    > "$dir/bridge-sim.log" 2>&1 &
  local pid=$!
  echo "$pid" > "$dir/bridge-sim.pid"
  for _ in $(seq 1 600); do
    [ -e "$dir/ready" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$dir/bridge-sim.log" >&2; fail "bridge-sim $jid ended"; }
    sleep 0.05
  done
  [ -e "$dir/ready" ] || { cat "$dir/bridge-sim.log" >&2; fail "bridge-sim $jid did not get ready"; }
  BRIDGE_PIDS+=("$pid")
}

BRIDGE_PIDS=()
for i in "${!SCENARIOS[@]}"; do start_bridge "$((i + 1))" "${SCENARIOS[$i]}"; done
B="$D/bridge"
BRIDGE_PID="${BRIDGE_PIDS[0]}"

{
  cat "$D/service.env" "$D/dnsmasq/dnsmasq.env" "$D/coturn/coturn.env"
  echo "BRIDGE_PID=$BRIDGE_PID"
  echo "BRIDGE_LOG=$B/bridge-sim.log"
  echo "SCENARIO=$SCENARIO"
  for i in "${!SCENARIOS[@]}"; do
    [ "$i" -ge 1 ] || continue
    n=$((i + 1))
    echo "BRIDGE${n}_PID=${BRIDGE_PIDS[$i]}"
    echo "BRIDGE${n}_LOG=$D/bridge$n/bridge-sim.log"
    echo "BRIDGE${n}_SCENARIO=${SCENARIOS[$i]}"
  done
} > "$D/local-service.env"

cat <<INFO
The local service runs on 127.0.0.1 (stop it with: $HERE/demo-stop.sh $D)
  XMPP domain $DOMAIN: server 127.0.0.1:$C2S_PORT, or by SRV through the DNS server 127.0.0.1:$DNS_PORT
  trust the certificate authority $CA_FILE
  sign in as $USER1@$DOMAIN (password in $PASS_FILE1) or $USER2@$DOMAIN (password in $PASS_FILE2)
  call bridge $BRIDGE_JID (log $B/bridge-sim.log), TURN server 127.0.0.1:$TURN_PORT
INFO
for i in "${!SCENARIOS[@]}"; do
  [ "$i" -ge 1 ] && echo "  call bridge bridge$((i + 1)).$DOMAIN (log $D/bridge$((i + 1))/bridge-sim.log)"
done
cat <<INFO
  e.g. xmpp-probe --jid $USER1@$DOMAIN --password-file $PASS_FILE1 --server 127.0.0.1:$C2S_PORT --ca $CA_FILE
INFO
