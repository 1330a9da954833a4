#!/bin/sh
# Sends a numbered SRTP stream with FEC from one rtp-probe to another on
# loopback, dropping every 20th datagram: every packet must arrive or be
# rebuilt, none may fail authentication, the report statistics must count
# the rebuilt packets as lost, and the key must not be printed.
set -eu
probe="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
key="inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"
# The receiver ends when told that the sender is done (SIGUSR1), not on a
# silence, which a loaded machine can make at any point of the stream.
"$probe" recv "$port" --profile AES_CM_128_HMAC_SHA1_80 --key "$key" --idle 60000 --max-seconds 60 \
    >"$dir/recv.out" 2>"$dir/recv.err" &
rpid=$!
# Give the receiver its socket: wait until the port is bound.
for i in $(seq 1 100); do
    if grep -q ":$(printf '%04X' "$port") " /proc/net/udp 2>/dev/null; then break; fi
    sleep 0.05
done
timeout 60 "$probe" send "127.0.0.1:$port" --count 400 --rate 400 --fec 4 --drop-every 20 \
    --profile AES_CM_128_HMAC_SHA1_80 --key "$key" --ssrc 1234abcd >"$dir/send.out"
kill -USR1 "$rpid"
wait "$rpid"
cat "$dir/send.out" "$dir/recv.out"
grep -q "ssrc 0x1234abcd received" "$dir/recv.out"
grep -q "delivered 400 lost 0 " "$dir/recv.out"
grep -q "auth_failed 0" "$dir/recv.out"
if grep -q "fec_recovered 0 " "$dir/recv.out"; then echo "FEC rebuilt nothing"; exit 1; fi
# The reports' statistics: every packet sent counted; every packet FEC
# rebuilt was lost on the way, and the receiver report says so.
grep -q "sender report: ssrc 0x1234abcd packets 400 " "$dir/send.out"
rebuilt=$(sed -n 's/.* fec_recovered \([0-9]*\) .*/\1/p' "$dir/recv.out")
grep -q "receiver report: ssrc 0x1234abcd received $((400 - rebuilt)) lost $rebuilt " "$dir/recv.out"
if grep -q "WVNfX19z" "$dir/send.out" "$dir/recv.out" "$dir/recv.err"; then echo "key printed"; exit 1; fi
# Anyone can send to the port: 100 SSRCs get 64 receivers, the rest is
# counted and dropped, and said once.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$probe" recv "$port" --idle 60000 --max-seconds 60 >"$dir/many.out" 2>"$dir/many.err" &
rpid=$!
for i in $(seq 1 100); do
    if grep -q ":$(printf '%04X' "$port") " /proc/net/udp 2>/dev/null; then break; fi
    sleep 0.05
done
python3 - "$port" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for ssrc in range(1, 101):
    for seq in range(3):
        header = struct.pack("!BBHII", 0x80, 96, seq, seq * 3000, ssrc)
        s.sendto(header + bytes(40), ("127.0.0.1", int(sys.argv[1])))
PY
kill -USR1 "$rpid"
wait "$rpid"
test "$(grep -c "^ssrc 0x" "$dir/many.out")" -eq 64
grep -q "^other_ssrc_packets 108$" "$dir/many.out"
test "$(grep -c "further SSRCs" "$dir/many.err")" -eq 1
# Errors exit non-zero with a reason.
if "$probe" send 127.0.0.1:1 --profile AES_CM_128_HMAC_SHA1_80 --key inline:short 2>"$dir/err"; then
    echo "bad key accepted"; exit 1
fi
grep -q "wrong length\|not valid base64" "$dir/err"
echo ok
