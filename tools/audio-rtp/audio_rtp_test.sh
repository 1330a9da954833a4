#!/bin/sh
# Two audio-rtp sends to one receiver on loopback: an Opus tone through 20 %
# emulated loss must arrive with lost packets counted, and digits sent as
# telephone events must arrive as events 1 and 2, each with its end packet,
# while the receiver decodes the Opus tone through our decoder into a WAV file
# that holds the 700 Hz tone. A loud tone pair sent at 8 kbit/s to ffmpeg's
# RTP input (its own Opus decoder) arrives as the tones, not noise. Settings
# no encoder takes are refused with a message and exit status 1.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=700:sample_rate=48000:duration=1" \
    -ac 1 -c:a pcm_s16le "$dir/tone.wav"
# share WAV FLOOR HZ...: the share of the WAV's energy (after its first
# tenth of a second) that is the tones (Goertzel power at each), above FLOOR.
share() {
    python3 - "$@" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
floor, tones = float(sys.argv[2]), [float(f) for f in sys.argv[3:]]
rate, n, channels = w.getframerate(), w.getnframes(), w.getnchannels()
samples = struct.unpack("<%dh" % (n * channels), w.readframes(n))[::channels][rate // 10:]
energy = sum(x * x for x in samples)
tonal = 0.0
for hz in tones:
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    tonal += (s1 * s1 + s2 * s2 - k * s1 * s2) * 2 / len(samples)
share = tonal / energy if energy else 0
print("%s: %d samples at %d Hz, share of %s Hz %.3f" % (sys.argv[1], n, rate, sys.argv[3:], share))
sys.exit(0 if len(samples) >= rate // 2 and share > floor else 1)
PY
}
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
share "$dir/decoded.wav" 0.5 700

# Refused settings: an error with a message, no run.
for args in "--codec opus --rate 16000" "--bitrate 0" "--codec nosuch"; do
    status=0
    # shellcheck disable=SC2086 # the arguments are split on purpose
    "$tool" send --to "127.0.0.1:$port" --wav "$dir/tone.wav" --seconds 1 $args \
        >"$dir/refused.out" 2>"$dir/refused.err" || status=$?
    cat "$dir/refused.err"
    [ "$status" -eq 1 ] || { echo "send $args: exit $status, expected 1"; exit 1; }
    grep -q "^audio-rtp send: no encoder takes codec " "$dir/refused.err"
    if grep -q "EncoderReport" "$dir/refused.out"; then echo "send $args ran"; exit 1; fi
done

# A loud tone pair at 8 kbit/s into ffmpeg's RTP input and its Opus decoder.
ffmpeg -hide_banner -loglevel error -f lavfi \
    -i "aevalsrc=0.4*sin(2*PI*440*t)+0.4*sin(2*PI*1000*t):s=48000:d=1" -ac 1 -c:a pcm_s16le \
    "$dir/pair.wav"
# An even port with its odd neighbour free too: ffmpeg takes both (RTP, RTCP).
port=$(python3 - <<'PY'
import socket
while True:
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    a.bind(("127.0.0.1", 0))
    p = a.getsockname()[1]
    if p % 2 or p == 65535:
        continue
    b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        b.bind(("127.0.0.1", p + 1))
    except OSError:
        continue
    print(p)
    break
PY
)
printf 'v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=pair\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio %s RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n' \
    "$port" >"$dir/pair.sdp"
# ffmpeg stops by itself after 2.5 s of the 3 s sent.
timeout 60 ffmpeg -hide_banner -loglevel error -nostdin -protocol_whitelist file,udp,rtp \
    -c:a opus -i "$dir/pair.sdp" -t 2.5 -ac 1 -c:a pcm_s16le -y "$dir/pair-decoded.wav" \
    2>"$dir/ffmpeg.err" &
fpid=$!
for _try in $(seq 1 200); do
    if grep -q ":$(printf '%04X' "$port") " /proc/net/udp 2>/dev/null; then break; fi
    sleep 0.05
done
timeout 60 "$tool" send --to "127.0.0.1:$port" --wav "$dir/pair.wav" --seconds 3 --bitrate 8000 \
    >"$dir/pair-send.out"
status=0
wait "$fpid" || status=$?
cat "$dir/ffmpeg.err"
[ "$status" -eq 0 ] || { echo "ffmpeg's RTP input: exit $status"; exit 1; }
share "$dir/pair-decoded.wav" 0.9 440 1000
