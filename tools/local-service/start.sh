#!/usr/bin/env bash
# Starts the local XMPP service on loopback for tests and for trying the client by hand.
#   start.sh DIR     config, certificate, data and logs go into DIR (made if missing)
#   BRIDGE_COUNT=N   call-bridge components to configure (1 to 9, default 1)
#   PROSODY_ACCOUNT_CACHE=DIR   the users' accounts are registered once per
#                    domain and kept in DIR, then copied by later starts
# Free ports are chosen at start. What a client needs is printed and written to DIR/service.env:
#   DOMAIN, C2S_PORT, COMP_PORT, CA_FILE, USER1, PASS1, USER2, PASS2, PROSODY_PID,
#   BRIDGE_JID, BRIDGE_SECRET_FILE, PUBSUB_JID, PASS_FILE1, PASS_FILE2, BRIDGE_COUNT,
#   and for each further bridge n (2..N) BRIDGEn_JID and BRIDGEn_SECRET_FILE
# Each call bridge's component secret is made here and kept in its
# BRIDGE[n]_SECRET_FILE (DIR/bridge[n]/component.secret); PASS_FILE1/2 hold the
# users' passwords for the call-bridge simulator's extra resources. All are
# readable by their owner only.
# prosody never runs as root: it runs as its own system user.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: start.sh DIR}"
DOMAIN="${VN_TEST_DOMAIN:-example.test}"
BRIDGE_COUNT="${BRIDGE_COUNT:-1}"
case "$BRIDGE_COUNT" in [1-9]) ;; *) echo "start.sh: BRIDGE_COUNT must be 1 to 9" >&2; exit 2;; esac

command -v prosody >/dev/null || { echo "start.sh: prosody is not installed (run tools/deps.sh)" >&2; exit 1; }
mkdir -p "$D"
D="$(cd "$D" && pwd)"
chmod 755 "$D"
rm -rf "$D/prosody" "$D"/bridge "$D"/bridge[0-9]; mkdir -p "$D/prosody/data" "$D/prosody/certs" "$D/bridge"
P="$D/prosody"
B="$D/bridge"
# The folder of bridge n: DIR/bridge for the first, DIR/bridgeN for the others.
bridge_dir() { if [ "$1" -eq 1 ]; then echo "$D/bridge"; else echo "$D/bridge$1"; fi; }
USER1=alice PASS1=alicepass USER2=bob PASS2=bobpass
SECRET_FILES=()
for n in $(seq 1 "$BRIDGE_COUNT"); do
  BN="$(bridge_dir "$n")"
  mkdir -p "$BN"
  chmod 700 "$BN"
  ( umask 077; head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' > "$BN/component.secret" )
  SECRET_FILES+=("$BN/component.secret")
done
( umask 077
  printf '%s\n' "$PASS1" > "$B/$USER1.password"
  printf '%s\n' "$PASS2" > "$B/$USER2.password" )

# shellcheck source-path=SCRIPTDIR source=free-ports.sh
source "$HERE/free-ports.sh"
GIVEN_C2S_PORT="${C2S_PORT:-}" GIVEN_COMP_PORT="${COMP_PORT:-}"

# The server certificate comes from a private test CA: a self-signed server
# certificate is always questioned by the client, even when trusted.
C="$P/certs"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 -subj "/CN=Local test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$C/ca.key" -out "$C/ca.crt" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$DOMAIN" \
  -keyout "$C/$DOMAIN.key" -out "$C/$DOMAIN.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:*.%s,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  "$DOMAIN" "$DOMAIN" > "$C/ext.cnf"
openssl x509 -req -in "$C/$DOMAIN.csr" -CA "$C/ca.crt" -CAkey "$C/ca.key" -CAcreateserial \
  -days 30 -extfile "$C/ext.cnf" -out "$C/$DOMAIN.crt" 2>/dev/null
rm -f "$C/ca.key" "$C/$DOMAIN.csr" "$C/ext.cnf"

as_prosody() { if [ "$(id -u)" -eq 0 ]; then runuser -u prosody -- "$@"; else "$@"; fi; }

# Registering loads the whole server once per user, which costs a test run
# more than any other part of a start; the accounts are the same for every
# service of a domain, so a run with a cache registers them once. A start
# sees the cache whole or not at all (it is renamed into place).
ACCOUNTS="${PROSODY_ACCOUNT_CACHE:+$PROSODY_ACCOUNT_CACHE/$DOMAIN}"
register_users() {
  if [ -n "$ACCOUNTS" ] && [ -d "$ACCOUNTS" ]; then
    cp -a "$ACCOUNTS/." "$P/data/"
    return
  fi
  as_prosody prosodyctl --config "$P/prosody.cfg.lua" register "$USER1" "$DOMAIN" "$PASS1" >/dev/null 2>&1
  as_prosody prosodyctl --config "$P/prosody.cfg.lua" register "$USER2" "$DOMAIN" "$PASS2" >/dev/null 2>&1
  if [ -n "$ACCOUNTS" ]; then
    local made
    mkdir -p "$PROSODY_ACCOUNT_CACHE"
    made="$(mktemp -d "$ACCOUNTS.XXXXXX")"
    # Another start may have put its copy in place first: that one stays.
    if ! { cp -a "$P/data/." "$made/" && mv -T "$made" "$ACCOUNTS" 2>/dev/null; }; then rm -rf "$made"; fi
  fi
}

# Ports taken by someone else between the choice and the bind make prosody
# give up on them: it is stopped and started again on other ports.
started=0
for attempt in 1 2 3; do
  read -r FREE1 FREE2 < <(free_ports 2)
  C2S_PORT="${GIVEN_C2S_PORT:-$FREE1}"
  COMP_PORT="${GIVEN_COMP_PORT:-$FREE2}"
  if [ -z "$C2S_PORT" ] || [ -z "$COMP_PORT" ]; then echo "start.sh: no free ports" >&2; exit 1; fi
  "$HERE/prosody.cfg.sh" "$P" "$DOMAIN" "$C2S_PORT" "$COMP_PORT" "${SECRET_FILES[@]}" > "$P/prosody.cfg.lua"
  chmod 600 "$P/prosody.cfg.lua"
  chown -R prosody:prosody "$P"
  if [ "$attempt" -eq 1 ]; then register_users; fi
  rm -f "$P/prosody.pid"
  as_prosody prosody --config "$P/prosody.cfg.lua" -F > "$P/console.log" 2>&1 &
  for _ in $(seq 1 200); do
    if [ -s "$P/prosody.pid" ]; then
      pid="$(tr -dc '0-9' < "$P/prosody.pid")"
      if port_holder "$pid" tcp "$C2S_PORT" && port_holder "$pid" tcp "$COMP_PORT"; then started=1; break; fi
    fi
    grep -q "Failed to open server port" "$P/console.log" 2>/dev/null && break
    sleep 0.05
  done
  [ "$started" -eq 1 ] && break
  "$HERE/stop-pidfile.sh" "$P/prosody.pid"
  echo "start.sh: prosody did not take ports $C2S_PORT and $COMP_PORT (attempt $attempt)" >&2
  [ -n "$GIVEN_C2S_PORT$GIVEN_COMP_PORT" ] && break
done
[ "$started" -eq 1 ] || { echo "start.sh: prosody did not start; see $P/console.log" >&2; cat "$P/console.log" >&2; exit 1; }

cat > "$D/service.env" <<ENV
DOMAIN=$DOMAIN
C2S_PORT=$C2S_PORT
COMP_PORT=$COMP_PORT
CA_FILE=$C/ca.crt
USER1=$USER1
PASS1=$PASS1
USER2=$USER2
PASS2=$PASS2
PROSODY_PID=$(cat "$P/prosody.pid")
BRIDGE_JID=bridge.$DOMAIN
BRIDGE_SECRET_FILE=$B/component.secret
PUBSUB_JID=pubsub.$DOMAIN
PASS_FILE1=$B/$USER1.password
PASS_FILE2=$B/$USER2.password
BRIDGE_COUNT=$BRIDGE_COUNT
ENV
for n in $(seq 2 "$BRIDGE_COUNT"); do
  printf 'BRIDGE%s_JID=bridge%s.%s\nBRIDGE%s_SECRET_FILE=%s/component.secret\n' \
    "$n" "$n" "$DOMAIN" "$n" "$(bridge_dir "$n")" >> "$D/service.env"
done
cat "$D/service.env"
