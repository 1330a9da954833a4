#!/usr/bin/env bash
# Starts a DNS server (dnsmasq) on 127.0.0.1 on a free UDP port for tests and
# for trying the DNS client by hand.
#   dnsmasq-start.sh DIR [RECORD...]      RECORD is a dnsmasq option without the
#                                         leading dashes, e.g.
#       host-record=xmpp1.example.test,127.0.0.5
#       srv-host=_xmpp-client._tcp.example.test,xmpp1.example.test,5222,10,60
#       cname=alias.example.test,xmpp1.example.test
#       txt-record=_vn.example.test,"v=1"
#   DNSMASQ_RECORDS=FILE                  more records, one option per line
# Names under .test that have no record answer NXDOMAIN; nothing is forwarded.
# Writes DIR/dnsmasq/dnsmasq.env (DNS_PORT, DNS_PID) and prints it.
# As root the server drops to the dnsmasq user.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
D="${1:?usage: dnsmasq-start.sh DIR [RECORD...]}"
shift
DNSMASQ="$(command -v dnsmasq || echo /usr/sbin/dnsmasq)"
[ -x "$DNSMASQ" ] || { echo "dnsmasq-start.sh: dnsmasq is not installed (apt-get install dnsmasq-base)" >&2; exit 1; }
mkdir -p "$D"
D="$(cd "$D" && pwd)"
chmod 755 "$D"
rm -rf "$D/dnsmasq"; mkdir -p "$D/dnsmasq"
P="$D/dnsmasq"

# dnsmasq listens on UDP and TCP at the same number: a port free for both.
# shellcheck source-path=SCRIPTDIR source=free-ports.sh
source "$(dirname "$0")/free-ports.sh"
DNS_PORT="${DNS_PORT:-$(free_ports 1)}"

{
  echo "port=$DNS_PORT"
  echo "listen-address=127.0.0.1"
  echo "bind-interfaces"
  echo "no-resolv"
  echo "no-hosts"
  echo "no-poll"
  echo "local=/test/"
  echo "pid-file=$P/dnsmasq.pid"
  echo "log-facility=$P/dnsmasq.log"
  if [ "$(id -u)" -eq 0 ]; then echo "user=dnsmasq"; fi
  for record in "$@"; do
    case "$record" in *$'\n'*) echo "dnsmasq-start.sh: a record holds a line break" >&2; exit 1;; esac
    echo "$record"
  done
  if [ -n "${DNSMASQ_RECORDS:-}" ]; then grep -v '^[[:space:]]*\(#\|$\)' "$DNSMASQ_RECORDS" || true; fi
} > "$P/dnsmasq.conf"
touch "$P/dnsmasq.log"
if [ "$(id -u)" -eq 0 ]; then chown dnsmasq "$P/dnsmasq.log"; fi

"$DNSMASQ" --conf-file="$P/dnsmasq.conf" 2> "$P/console.log" || {
  echo "dnsmasq-start.sh: dnsmasq did not start" >&2; cat "$P/console.log" >&2; exit 1; }
for _ in $(seq 1 200); do
  if [ -s "$P/dnsmasq.pid" ] && kill -0 "$(cat "$P/dnsmasq.pid")" 2>/dev/null &&
     ss -Hlun "sport = :$DNS_PORT" 2>/dev/null | grep -q 127.0.0.1; then
    break
  fi
  sleep 0.05
done
[ -s "$P/dnsmasq.pid" ] || { echo "dnsmasq-start.sh: dnsmasq did not start; see $P/console.log" >&2; exit 1; }

cat > "$P/dnsmasq.env" <<ENV
DNS_PORT=$DNS_PORT
DNS_PID=$(cat "$P/dnsmasq.pid")
ENV
cat "$P/dnsmasq.env"
