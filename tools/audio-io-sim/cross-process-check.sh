#!/usr/bin/env bash
# Two-process check of the audio input/output object on PulseAudio: one
# process (audio-io-sim --backend pulse) runs the object on a private
# daemon's default devices, a null sink whose monitor is looped to the
# default source, and starts the echo-delay test after one second; another
# (parec) records the sink's monitor meanwhile, from before the tool starts
# until it has ended (its first bytes are awaited: on a busy machine parec
# may take seconds to start, and three seconds counted from its own start
# once missed every tone). Checked: the recording holds
# the test tones (peak above 4000), and the tool found at least three of the
# five tones over the loop and reports both sides running.
# The daemon and the files live under VN_TEST_RUN_DIR when it is set (ctest),
# else under /tmp.
#   cross-process-check.sh AUDIO_IO_SIM_BINARY
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
BIN="${1:?usage: cross-process-check.sh path/to/audio-io-sim}"
HERE="$(cd "$(dirname "$0")/../local-service" && pwd)"
RUN="$(mktemp -d "${VN_TEST_RUN_DIR:-/tmp}/vn-audio-io-sim-XXXXXX")"
cleanup() {
    [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null || true
    [ -n "${PAREC_PID:-}" ] && kill "$PAREC_PID" 2>/dev/null || true
    "$HERE/pulseaudio-stop.sh" "$RUN" >/dev/null 2>&1 || true
    rm -rf "$RUN"
}
trap cleanup EXIT
"$HERE/pulseaudio-start.sh" "$RUN" >/dev/null
# shellcheck disable=SC1091
. "$RUN/pulseaudio/pulseaudio.env"
export PULSE_SERVER
parec -d vn_sink.monitor --raw --format=s16le --rate=48000 --channels=1 >"$RUN/heard.raw" 2>/dev/null &
PAREC_PID=$!
for _ in $(seq 600); do
    [ -s "$RUN/heard.raw" ] && break
    kill -0 "$PAREC_PID" 2>/dev/null || break
    sleep 0.1
done
[ -s "$RUN/heard.raw" ] || { echo "parec did not start recording" >&2; exit 1; }
"$BIN" --backend pulse --seconds 4 >"$RUN/sim.log" 2>&1 &
SIM_PID=$!
status=0
wait "$SIM_PID" || status=$?
SIM_PID=
kill "$PAREC_PID" 2>/dev/null || true
wait "$PAREC_PID" 2>/dev/null || true
PAREC_PID=
if ! python3 - "$RUN/heard.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
s = struct.unpack('<%dh' % (len(data) // 2), data)
peak = max(abs(v) for v in s) if s else 0
print("parec heard a peak of %d over %d samples" % (peak, len(s)))
sys.exit(0 if peak > 4000 else 1)
PY
then
    status=1
fi
grep -E "^(echo-delay|MIC: sel|SPK: sel|MIC: frames|SPK: frames|DE: )" "$RUN/sim.log" || true
grep -q "^MIC: cfg default (G 0 R 1)" "$RUN/sim.log" || { echo "capture did not run" >&2; status=1; }
grep -q "^SPK: cfg default (G 0 R 1)" "$RUN/sim.log" || { echo "playout did not run" >&2; status=1; }
if [ "$status" -ne 0 ]; then
    grep -v "^ul: \[webrtc audio\] call init" "$RUN/sim.log" | tail -60 >&2
fi
exit "$status"
