#!/usr/bin/env bash
# Writes the prosody configuration of the local service to standard output.
#   prosody.cfg.sh DIR DOMAIN C2S_PORT COMP_PORT BRIDGE_SECRET_FILE [BRIDGE_SECRET_FILE ...]
# One call-bridge component per secret file: the first is bridge.DOMAIN, the
# n-th (n >= 2) bridgeN.DOMAIN. Each component's secret is taken from its
# file (made at start, readable by its owner only); the configuration that
# holds them must be kept as private (start.sh makes it readable by prosody
# alone).
set -euo pipefail
P="$1" DOMAIN="$2" C2S_PORT="$3" COMP_PORT="$4"
shift 4
[ "$#" -ge 1 ] || { echo "prosody.cfg.sh: no bridge secret file" >&2; exit 1; }
BRIDGES=() SECRETS=()
n=0
for secret_file in "$@"; do
  n=$((n + 1))
  secret="$(cat "$secret_file")"
  case "$secret" in *[!A-Za-z0-9]*|"") echo "prosody.cfg.sh: the bridge secret must be letters and digits" >&2; exit 1;; esac
  if [ "$n" -eq 1 ]; then BRIDGES+=("bridge.$DOMAIN"); else BRIDGES+=("bridge$n.$DOMAIN"); fi
  SECRETS+=("$secret")
done
ADMINS="\"alice@$DOMAIN\""
for jid in "${BRIDGES[@]}"; do ADMINS="$ADMINS, \"$jid\""; done
cat <<CFG
pidfile = "$P/prosody.pid"
data_path = "$P/data"
plugin_paths = { }
log = { debug = "$P/prosody.log"; info = "*console" }
interfaces = { "127.0.0.1" }
c2s_ports = { $C2S_PORT }
c2s_direct_tls_ports = { }
s2s_ports = { }
component_interfaces = { "127.0.0.1" }
component_ports = { $COMP_PORT }
modules_enabled = { "roster"; "saslauth"; "tls"; "disco"; "ping"; "pep"; "posix"; "uptime"; "version" }
modules_disabled = { "s2s" }
c2s_require_encryption = true
allow_unencrypted_plain_auth = false
authentication = "internal_hashed"
storage = "internal"
certificates = "$P/certs"
-- The main loop sleeps at most this long (seconds): a stop with clients
-- still connected then ends as soon as they are gone, not at the next timer
-- a second later.
network_settings = { max_wait = 0.1 }

VirtualHost "$DOMAIN"
  ssl = { certificate = "$P/certs/$DOMAIN.crt"; key = "$P/certs/$DOMAIN.key" }

Component "pubsub.$DOMAIN" "pubsub"
  admins = { $ADMINS }
CFG
for i in "${!BRIDGES[@]}"; do
  printf '\nComponent "%s"\n  component_secret = "%s"\n' "${BRIDGES[$i]}" "${SECRETS[$i]}"
done
