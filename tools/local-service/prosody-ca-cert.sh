#!/usr/bin/env bash
# Gives the prosody that start.sh started in DIR a certificate issued by a
# private test CA (instead of its self-signed one, which a client must always
# question) and restarts it. The certificate names the domain, its
# subdomains and 127.0.0.1. Writes the CA to DIR/prosody/certs/ca.crt and
# points CA_FILE in DIR/service.env at it.
#   prosody-ca-cert.sh DIR
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
D="${1:?usage: prosody-ca-cert.sh DIR}"
D="$(cd "$D" && pwd)"
P="$D/prosody"
DOMAIN="$(sed -n 's/^DOMAIN=//p' "$D/service.env")"
[ -n "$DOMAIN" ] || { echo "prosody-ca-cert.sh: no service in $D" >&2; exit 1; }
C="$P/certs"

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Local test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$C/ca.key" -out "$C/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$DOMAIN" \
  -keyout "$C/$DOMAIN.key" -out "$C/$DOMAIN.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:*.%s,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  "$DOMAIN" "$DOMAIN" > "$C/ext.cnf"
openssl x509 -req -in "$C/$DOMAIN.csr" -CA "$C/ca.crt" -CAkey "$C/ca.key" -CAcreateserial \
  -days 30 -extfile "$C/ext.cnf" -out "$C/$DOMAIN.crt" 2>/dev/null
rm -f "$C/ca.key" "$C/$DOMAIN.csr" "$C/ext.cnf"
if [ "$(id -u)" -eq 0 ]; then chown -R prosody:prosody "$C"; fi
sed -i "s|^CA_FILE=.*|CA_FILE=$C/ca.crt|" "$D/service.env"
"$HERE/prosody-restart.sh" "$D" restart
