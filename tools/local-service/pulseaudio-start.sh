#!/usr/bin/env bash
# Starts a private PulseAudio daemon for tests and for trying the audio
# devices by hand: no network, one Unix socket in DIR, a null sink "vn_sink"
# (48 kHz stereo) and a mono source "vn_mic" looped from that sink's monitor,
# so what is played to vn_sink is heard on vn_mic.
#   pulseaudio-start.sh DIR
# Writes DIR/pulseaudio/pulseaudio.env (PULSE_SERVER, PULSE_PID) and prints it.
# Clients reach the daemon by exporting PULSE_SERVER.
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
D="${1:?usage: pulseaudio-start.sh DIR}"
PULSEAUDIO="$(command -v pulseaudio || true)"
[ -n "$PULSEAUDIO" ] || { echo "pulseaudio-start.sh: pulseaudio is not installed (apt-get install pulseaudio pulseaudio-utils)" >&2; exit 1; }
mkdir -p "$D"
D="$(cd "$D" && pwd)"
P="$D/pulseaudio"
rm -rf "$P"; mkdir -p "$P/home" "$P/runtime" "$P/state"
chmod 700 "$P/runtime"

cat > "$P/pa.pa" <<PA
load-module module-native-protocol-unix socket=$P/native auth-anonymous=1
load-module module-null-sink sink_name=vn_sink rate=48000 channels=2 sink_properties=device.description=vn_sink
load-module module-remap-source source_name=vn_mic master=vn_sink.monitor channels=1 source_properties=device.description=vn_mic
set-default-sink vn_sink
set-default-source vn_mic
PA

# The daemon keeps its state and cookie under HOME and XDG_RUNTIME_DIR:
# both point into DIR so that nothing of the user's own setup is touched.
(
  cd "$P"
  export HOME="$P/home" XDG_RUNTIME_DIR="$P/runtime" XDG_CONFIG_HOME="$P/home/.config" \
         PULSE_STATE_PATH="$P/state" PULSE_RUNTIME_PATH="$P/runtime"
  unset PULSE_SERVER
  extra=()
  if [ "$(id -u)" -eq 0 ]; then extra=(--system=no --disallow-exit=no); fi
  # No shared memory with the clients: their audio comes over the socket.
  # Over shared memory the daemon aborts now and then when a client that
  # plays goes away (a killed paplay, a stream closed at a case's end): its
  # main thread takes the client's blocks back while the sink's thread
  # frees one of them, both subtract it from the count of imported memory,
  # and whichever comes second fails "Assertion 'pa_atomic_load(&b->pool->
  # stat.imported_size) >= (int) b->length'" (memblock.c). A loaded machine
  # makes the two threads meet there more often; every later client then
  # finds no daemon. Without shared memory no block is imported.
  exec "$PULSEAUDIO" -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes -F "$P/pa.pa" \
       --use-pid-file=no --log-target=file:"$P/pulseaudio.log" "${extra[@]}" \
       > "$P/console.log" 2>&1 < /dev/null
) &
echo $! > "$P/pulseaudio.pid"

for _ in $(seq 1 200); do
  if [ -S "$P/native" ] && PULSE_SERVER="unix:$P/native" pactl list short sinks 2>/dev/null | grep -q vn_sink; then
    break
  fi
  kill -0 "$(cat "$P/pulseaudio.pid")" 2>/dev/null || break
  sleep 0.05
done
if ! PULSE_SERVER="unix:$P/native" pactl list short sinks 2>/dev/null | grep -q vn_sink; then
  echo "pulseaudio-start.sh: pulseaudio did not start; see $P/pulseaudio.log" >&2
  cat "$P/console.log" "$P/pulseaudio.log" >&2 2>/dev/null || true
  exit 1
fi

cat > "$P/pulseaudio.env" <<ENV
PULSE_SERVER=unix:$P/native
PULSE_PID=$(cat "$P/pulseaudio.pid")
ENV
cat "$P/pulseaudio.env"
