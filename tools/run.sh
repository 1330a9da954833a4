#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job against
# the local service on loopback, then stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset default >/dev/null
# Only the program the main job runs, not the tests and benchmarks.
cmake --build --preset default --target xmpp-probe
D="$(mktemp -d /tmp/desko-service-XXXXXX)"
trap 'tools/local-service/stop.sh "$D"; rm -rf "$D"' EXIT
tools/local-service/start.sh "$D"
# shellcheck disable=SC1091
source "$D/service.env"
if [ -x build/default/tools/xmpp-probe/xmpp-probe ]; then
  printf '%s' "$PASS1" > "$D/password"
  build/default/tools/xmpp-probe/xmpp-probe --jid "$USER1@$DOMAIN" --password-file "$D/password" \
    --server "127.0.0.1:$C2S_PORT" --ca "$CA_FILE"
else
  echo "run: the service is up on 127.0.0.1:$C2S_PORT; the sign-in probe is not built yet"
fi
