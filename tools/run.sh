#!/usr/bin/env bash
# Installs what is missing, builds what the main job runs, starts the whole
# local service on loopback (prosody, dnsmasq, coturn and the call-bridge
# simulator with the demo scenario), signs the demo user in through the SRV
# record with the protocol probe, then starts desko signed in as the demo
# user (under its own Xvfb when there is no display), saves a screenshot of
# its main window and prints its path, and stops everything again.
#   tools/run.sh            the main job
#   tools/run.sh --keep     leaves the service and desko running
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
cd "$(dirname "$0")/.."
KEEP=0
[ "${1:-}" = "--keep" ] && KEEP=1
tools/deps.sh
# Its own build folder (preset run, build/run): optimised as the default
# build is, but compiled with clang and line tables only, which takes half
# the CPU time of GCC with full debug information; build/default keeps GCC
# and full debug information for the debugger.
B=build/run
# The build re-runs CMake itself when a CMakeLists.txt changes; the preset's
# settings only reach the cache through configure.
[ "$B/build.ninja" -nt CMakePresets.json ] || cmake --preset run >/dev/null
# Only the programs the main job runs.
cmake --build --preset run --target xmpp-probe bridge-sim desko
D="$(mktemp -d /tmp/desko-service-XXXXXX)"
PIDS=()
stop_all() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  tools/local-service/demo-stop.sh "$D"
  rm -rf "$D"
}
if [ "$KEEP" -eq 0 ]; then
  trap stop_all EXIT
fi
BRIDGE_SIM="$PWD/$B/tools/local-service/bridge_sim/bridge-sim" tools/local-service/demo-start.sh "$D"
# shellcheck disable=SC1091
source "$D/local-service.env"
echo
"$B/tools/xmpp-probe/xmpp-probe" --jid "$USER1@$DOMAIN" --password-file "$PASS_FILE1" \
  --dns "127.0.0.1:$DNS_PORT" --ca "$CA_FILE"

# desko in settings and data folders of its own, trusting the service's CA,
# with the demo user's address and server stored and the password read from
# the service's (0600) password file.
export XDG_CONFIG_HOME="$D/desko-config" XDG_DATA_HOME="$D/desko-data"
mkdir -p "$XDG_CONFIG_HOME/tavrin" "$XDG_DATA_HOME"
printf '[xmpp]\njid=%s\nserverAddress=127.0.0.1:%s\n' "$USER1@$DOMAIN" "$C2S_PORT" \
  > "$XDG_CONFIG_HOME/tavrin/client.conf"
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$D/xvfb.display" 2> "$D/xvfb.log" &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$D/xvfb.display" ] && break; sleep 0.1; done
  [ -s "$D/xvfb.display" ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n 1 "$D/xvfb.display")"
fi
SHOT="$PWD/$B/desko"
rm -f "$SHOT-main.png"
echo
echo "Starting desko as $USER1@$DOMAIN (log: $D/desko.log)"
SSL_CERT_FILE="$CA_FILE" "$B/clients/pc/desko" --newProcess --screenshot="$SHOT" \
  --passwordFile="$PASS_FILE1" > "$D/desko.log" 2>&1 &
PIDS+=($!)
# desko prints the line once the picture is written.
saved() { grep -q "Screenshot saved to $SHOT-main.png" "$D/desko.log"; }
for _ in $(seq 600); do
  saved && break
  kill -0 "${PIDS[-1]}" 2>/dev/null || break
  sleep 0.1
done
if ! saved; then
  echo "run.sh: desko did not reach its main window; its log:" >&2
  cat "$D/desko.log" >&2
  exit 1
fi
echo "desko signed in; its main window: $SHOT-main.png"
echo "desko resident memory: $(awk '/VmRSS/ {print $2, $3}' "/proc/${PIDS[-1]}/status")"
if [ "$KEEP" -eq 1 ]; then
  echo "desko keeps running (pid ${PIDS[-1]}, DISPLAY=$DISPLAY); stop it with kill ${PIDS[*]}"
  echo "a link reaches it: $B/clients/pc/desko tavrin:weekly@example.test"
fi
