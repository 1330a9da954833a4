#!/usr/bin/env bash
# Writes the prosody configuration of the local service to standard output.
#   prosody.cfg.sh DIR DOMAIN C2S_PORT COMP_PORT
set -euo pipefail
P="$1" DOMAIN="$2" C2S_PORT="$3" COMP_PORT="$4"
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

VirtualHost "$DOMAIN"
  ssl = { certificate = "$P/certs/$DOMAIN.crt"; key = "$P/certs/$DOMAIN.key" }

Component "pubsub.$DOMAIN" "pubsub"
  admins = { "alice@$DOMAIN" }

Component "bridge.$DOMAIN"
  component_secret = "bridgesecret"
CFG
