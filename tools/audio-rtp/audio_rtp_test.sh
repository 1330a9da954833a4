#!/bin/sh
# Two audio-rtp sends to one receiver on loopback: an Opus tone through 20 %
# emulated loss must arrive with lost packets counted, and digits sent as
# telephone events must arrive as events 1 and 2, each with its end packet,
# while the receiver decodes the Opus tone through our decoder into a WAV file
# that holds the 700 Hz tone.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=700:sample_rate=48000:duration=1" \
    -ac 1 -c:a pcm_s16le "$dir/tone.wav"
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
receive() {
    name="$1"
    shift
    "$tool" recv --port "$port" --seconds 60 --event-pt 101 "$@" >"$dir/$name.out" 2>"$dir/$name.err" &
    rpid=$!
    # Give the receiver its socket: wait until the port is bound.
    for i in $(seq 1 100); do
        if grep -q ":$(printf '%04X' "$port") " /proc/net/udp 2>/dev/null; then break; fi
        sleep 0.05
    done
}
receive lossy
timeout 60 "$tool" send --to "127.0.0.1:$port" --wav "$dir/tone.wav" --seconds 2 --loss 20 \
    --jitter 10 >"$dir/lossy-send.out"
kill -USR1 "$rpid"
wait "$rpid"
cat "$dir/lossy-send.out" "$dir/lossy.out"
grep -q "^RtpTimestampFrequency 48000$" "$dir/lossy-send.out"
line=$(grep "^Stream ssrc " "$dir/lossy.out")
packets=$(echo "$line" | awk '{print $5}')
lost=$(echo "$line" | awk '{print $7}')
[ "$packets" -gt 40 ] && [ "$lost" -gt 0 ] || { echo "expected packets and losses: $line"; exit 1; }

receive events --codec opus --wav "$dir/decoded.wav"
timeout 60 "$tool" send --to "127.0.0.1:$port" --wav "$dir/tone.wav" --seconds 1 --dtmf 12 \
    --event-pt 101 >"$dir/events-send.out"
kill -USR1 "$rpid"
wait "$rpid"
cat "$dir/events.out"
grep -q "id 1 end 0 volume 9 duration 4800" "$dir/events.out"
grep -q "id 1 end 1 volume 9 duration 4800" "$dir/events.out"
grep -q "id 2 end 1 volume 9 duration 4800" "$dir/events.out"
grep -q "^Payload pt 111 packets 50$" "$dir/events.out"
grep -q "^Payload pt 101 packets 8$" "$dir/events.out"
grep -q "^Stream ssrc [0-9a-f]* packets 58 lost 0 " "$dir/events.out"
grep -q "^DecoderReport$" "$dir/events.out"
python3 - "$dir/decoded.wav" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
rate, n = w.getframerate(), w.getnframes()
samples = struct.unpack("<%dh" % n, w.readframes(n))
# Goertzel power at 700 Hz against the whole signal's energy.
k = 2 * math.cos(2 * math.pi * 700 / rate)
s1 = s2 = 0.0
for x in samples:
    s1, s2 = x + k * s1 - s2, s1
tone = (s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / len(samples)
energy = sum(x * x for x in samples)
share = tone / energy if energy else 0
print("decoded %d samples at %d Hz, 700 Hz share %.2f" % (n, rate, share))
sys.exit(0 if n >= rate // 2 and share > 0.5 else 1)
PY
