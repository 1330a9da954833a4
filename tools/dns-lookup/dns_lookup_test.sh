#!/usr/bin/env bash
# Runs dns-lookup against a dnsmasq started here on loopback and checks what it prints.
#   dns_lookup_test.sh SOURCE_DIR DNS_LOOKUP_BINARY
set -uo pipefail
SRC="${1:?source dir}"
BIN="${2:?dns-lookup binary}"
D="$(mktemp -d /tmp/vn-dns-lookup-XXXXXX)"
trap '"$SRC/tools/local-service/dnsmasq-stop.sh" "$D" >/dev/null 2>&1; rm -rf "$D"' EXIT
"$SRC/tools/local-service/dnsmasq-start.sh" "$D" \
  host-record=a.example.test,127.0.0.5,::5 \
  srv-host=_x._tcp.example.test,a.example.test,5222,1,2 \
  'txt-record=_vn.example.test,"v=hello"' > /dev/null || exit 1
PORT="$(sed -n 's/^DNS_PORT=//p' "$D/dnsmasq/dnsmasq.env")"
S="127.0.0.1:$PORT"
fail=0
# The resolver binds random source ports and tries another when one is in
# use; the socket layer logs each refused bind, which is not a result. On a
# loaded machine the resolver asks again before the first answer is in, and
# says so of the answer that comes after the lookup has ended: not a result
# either.
lookup() { "$BIN" "$@" | grep -v -e '^bind() failed for ' -e '^No lookup object$'; }
# Answered lookups end with their answer: the bound only matters to a slow
# machine (1.5 s was too short for the ASan build on two loaded cores).
check() {  # check EXPECTED-OUTPUT ARGS...
  local expected="$1"; shift
  local got; got="$(lookup "$@" --server "$S" --timeout 20000)"
  if [ "$got" != "$expected" ]; then echo "dns-lookup $*: expected [$expected] got [$got]"; fail=1; fi
}
check $'address 127.0.0.5\ncomplete' a a.example.test
check $'address ::5\ncomplete' aaaa a.example.test
check $'srv priority 1 weight 2 port 5222 127.0.0.5 ::5\ncomplete' srv _x._tcp.example.test
check $'txt hello\ncomplete' txt _vn.example.test
check 'complete' a nothing.example.test
got="$(lookup a a.example.test --server 127.0.0.1:1 --timeout 1200)"
[ "$got" = "failed" ] || { echo "unanswered lookup: expected [failed] got [$got]"; fail=1; }
for bad in 0 abc -5 12x '' 99999999999999999999; do
  got="$("$BIN" a a.example.test --server "$S" --timeout "$bad" 2>&1)"; rc=$?
  case "$got" in
    *"--timeout needs a whole number of milliseconds"*) [ $rc -eq 2 ] || { echo "--timeout '$bad': exit $rc"; fail=1; } ;;
    *) echo "--timeout '$bad': expected a refusal, got [$got]"; fail=1 ;;
  esac
done
exit $fail
