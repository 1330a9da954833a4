#!/bin/sh
# Sends a numbered SRTP stream with FEC from one rtp-probe to another on
# loopback, dropping every 20th datagram: every packet must arrive or be
# rebuilt, none may fail authentication, the report statistics must count
# the rebuilt packets as lost, and the key must not be printed.
set -eu
probe="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
key="inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"
# start_receiver OUT ARGS...: starts "rtp-probe recv PORT ARGS" on a free
# port (port and rpid set) and waits until it has bound it. A port found
# free can be taken by another program before the receiver binds it (tests
# run side by side), so a receiver that ended at once is started again on
# another port.
start_receiver() {
    out="$1"
    shift
    for attempt in 1 2 3 4 5; do
        port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
        "$probe" recv "$port" "$@" >"$dir/$out.out" 2>"$dir/$out.err" &
        rpid=$!
        for i in $(seq 1 200); do
            if ! kill -0 "$rpid" 2>/dev/null; then break; fi
            # (Bound by someone: still running a moment later, it is ours.)
            if grep -q ":$(printf '%04X' "$port") " /proc/net/udp 2>/dev/null; then
                sleep 0.1
                if kill -0 "$rpid" 2>/dev/null; then return 0; fi
                break
            fi
            sleep 0.05
        done
        if kill -0 "$rpid" 2>/dev/null; then return 0; fi
        wait "$rpid" || true
        echo "receiver on port $port ended at once (attempt $attempt):"
        cat "$dir/$out.err"
    done
    return 1
}
# The receiver ends when told that the sender is done (SIGUSR1), not on a
# silence, which a loaded machine can make at any point of the stream.
start_receiver recv --profile AES_CM_128_HMAC_SHA1_80 --key "$key" --idle 60000 --max-seconds 60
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
start_receiver many --idle 60000 --max-seconds 60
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
