#!/usr/bin/env bash
# Runs xmpp-probe against a local service and checks the steps it prints.
#   xmpp_probe_test.sh SOURCE_DIR PROBE
set -euo pipefail
SRC="$1" PROBE="$2"
D="$(mktemp -d /tmp/vn-probe-XXXXXX)"
chmod 755 "$D"
trap '"$SRC/tools/local-service/stop.sh" "$D" >/dev/null 2>&1; rm -rf "$D"' EXIT
"$SRC/tools/local-service/start.sh" "$D" >/dev/null
# shellcheck disable=SC1091
source "$D/service.env"
printf '%s' "$PASS1" > "$D/password"
OUT="$("$PROBE" --jid "$USER1@$DOMAIN" --password-file "$D/password" \
        --server "127.0.0.1:$C2S_PORT" --ca "$CA_FILE" 2>&1)" || { echo "$OUT" >&2; exit 1; }
echo "$OUT"
for step in connected tls authenticated "bound as $USER1@$DOMAIN/" "roster complete" "disconnected: reason 0"; do
  grep -q "^$step" <<<"$OUT" || { echo "missing step: $step" >&2; exit 1; }
done
# With a node it subscribes, waits, and still ends in order.
OUT="$("$PROBE" --jid "$USER1@$DOMAIN" --password-file "$D/password" \
        --server "127.0.0.1:$C2S_PORT" --ca "$CA_FILE" --node probe-node --wait 1 2>&1)" ||
  { echo "$OUT" >&2; exit 1; }
grep -q "^subscribed to probe-node on pubsub.$DOMAIN" <<<"$OUT" || { echo "$OUT" >&2; exit 1; }
grep -q "^disconnected: reason 0" <<<"$OUT" || { echo "$OUT" >&2; exit 1; }
printf '%s' wrong > "$D/password"
if "$PROBE" --jid "$USER1@$DOMAIN" --password-file "$D/password" \
     --server "127.0.0.1:$C2S_PORT" --ca "$CA_FILE" > "$D/out"; then
  echo "a wrong password signed in" >&2; exit 1
fi
grep -q "^disconnected: reason 7" "$D/out" || { cat "$D/out" >&2; exit 1; }
