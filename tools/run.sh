#!/usr/bin/env bash
# Installs what is missing, builds what the main job runs, starts the whole
# local service on loopback (prosody, dnsmasq, coturn and the call-bridge
# simulator with the demo scenario), signs the demo user in through the SRV
# record and stops everything again.
#   tools/run.sh            the main job
#   tools/run.sh --keep     leaves the service running and prints how to sign in
set -euo pipefail
cd "$(dirname "$0")/.."
KEEP=0
[ "${1:-}" = "--keep" ] && KEEP=1
tools/deps.sh
cmake --preset default >/dev/null
# Only the programs the main job runs, not the tests and benchmarks.
cmake --build --preset default --target xmpp-probe bridge-sim
D="$(mktemp -d /tmp/desko-service-XXXXXX)"
if [ "$KEEP" -eq 0 ]; then
  trap 'tools/local-service/demo-stop.sh "$D"; rm -rf "$D"' EXIT
fi
tools/local-service/demo-start.sh "$D"
# shellcheck disable=SC1091
source "$D/local-service.env"
echo
build/default/tools/xmpp-probe/xmpp-probe --jid "$USER1@$DOMAIN" --password-file "$PASS_FILE1" \
  --dns "127.0.0.1:$DNS_PORT" --ca "$CA_FILE"
