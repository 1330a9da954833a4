#!/usr/bin/env bash
# Two-process check of the wave device on ALSA: one process (audiodev tone
# --backend alsa) plays a 1 kHz tone through ALSA's pulse PCM into a private
# PulseAudio daemon's null sink; another (parec) records the sink's monitor.
# The recording's frequency and peak level are printed and checked:
# 1000 +- 20 Hz (the median period between zero crossings where the tone
# sounds, over at least 100 periods), peak above 4000.
# The daemon and the files live under VN_TEST_RUN_DIR when it is set (ctest),
# else under /tmp; the recording starts once the tone's stream is on the
# sink, so a slow start under load does not shift it off the tone.
#   cross-process-check.sh AUDIODEV_BINARY
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
BIN="${1:?usage: cross-process-check.sh path/to/audiodev}"
HERE="$(cd "$(dirname "$0")/../local-service" && pwd)"
RUN="$(mktemp -d "${VN_TEST_RUN_DIR:-/tmp}/vn-audiodev-XXXXXX")"
cleanup() {
    [ -n "${TONE_PID:-}" ] && kill "$TONE_PID" 2>/dev/null || true
    "$HERE/pulseaudio-stop.sh" "$RUN" >/dev/null 2>&1 || true
    rm -rf "$RUN"
}
trap cleanup EXIT
"$HERE/pulseaudio-start.sh" "$RUN" >/dev/null
# shellcheck disable=SC1091
. "$RUN/pulseaudio/pulseaudio.env"
export PULSE_SERVER
# The tone lasts well past the recording: the seconds count from its start.
"$BIN" tone --backend alsa --seconds 6 >"$RUN/tone.log" 2>&1 &
TONE_PID=$!
playing=
for _ in $(seq 1 600); do
    if pactl list short sink-inputs 2>/dev/null | grep -q .; then
        playing=1
        break
    fi
    kill -0 "$TONE_PID" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$playing" ]; then
    echo "cross-process-check.sh: the tone never reached the sink" >&2
    cat "$RUN/tone.log" >&2
    exit 1
fi
# parec ends on the closed pipe.
parec -d vn_sink.monitor --raw --format=s16le --rate=48000 --channels=1 | head -c 96000 >"$RUN/heard.raw" || true
if ! python3 - "$RUN/heard.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
s = struct.unpack('<%dh' % (len(data) // 2), data)
peak = max(abs(v) for v in s) if s else 0
# The median period between upward zero crossings (placed between samples
# by linear interpolation) where the tone sounds: the recording may begin
# before the tone, and on a loaded machine the player can miss its turn and
# leave gaps, which change only the few periods that span them.
block = 240  # 5 ms
loud = [max((abs(v) for v in s[j:j + block]), default=0) > 1000 for j in range(0, len(s), block)]
ups = [i + (-s[i]) / (s[i + 1] - s[i]) for i in range(len(s) - 1)
       if s[i] < 0 <= s[i + 1] and loud[i // block] and loud[(i + 1) // block]]
periods = sorted(b - a for a, b in zip(ups, ups[1:]))
hz = 48000.0 / periods[len(periods) // 2] if len(periods) >= 100 else 0.0
print("heard %.1f Hz over %d periods, peak %d over %d samples" % (hz, len(periods), peak, len(s)))
sys.exit(0 if abs(hz - 1000) <= 20 and peak > 4000 else 1)
PY
then
    cat "$RUN/tone.log" >&2
    exit 1
fi
wait "$TONE_PID"
TONE_PID=
cat "$RUN/tone.log"
