#!/usr/bin/env bash
# A call through the bridge simulator's media endpoint on the machine's own
# address: two bots (bot-1 with a 700 Hz tone, bot-2 with 1100 Hz, each a
# camera of coded moving pictures) and one client, a media-peer process with
# a 1700 Hz tone and a camera of its own. Once a second it prints one line per
# stream of the client: bit rate and loss each way and the RTCP round trip,
# and one line per bot: the glass-to-glass latency of its camera to the
# client by frame code (painted in the bridge, handed over by the client's
# decoder in its pane; median and largest of the second) (bridge-call-demo,
# see its header). A summary in sentences ends it: bit rates and loss each
# way, the round trip, each bot's picture latency over the call.
# The two programs are built first (in the build folder; nothing to do when
# they are up to date).
#   call-demo.sh [SECONDS [DIR]]     SECONDS defaults to 30; DIR (kept: the
#                                    pipes, the client's output and
#                                    recordings) to a new folder under /tmp
#   BUILD=DIR                        the build folder (default: build/default,
#                                    configured with its preset when new)
#   NO_BUILD=1                       run the programs as they are built
#   LOSS=PERCENT                     emulated loss of the bridge's packets,
#                                    both ways (default 0)
#   COMPOSE=WxH                      the size the bridge composes the
#                                    client's picture at (default: its choice)
[ "${1:-}" = --help ] && { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; }
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="${BUILD:-$ROOT/build/default}"
DEMO="$BUILD/tools/local-service/bridge_sim/media/bridge-call-demo"
PEER="$BUILD/tools/media-peer/media-peer"
if [ -z "${NO_BUILD:-}" ]; then
  if [ "$BUILD" = "$ROOT/build/default" ] && [ ! -f "$BUILD/CMakeCache.txt" ]; then
    (cd "$ROOT" && cmake --preset default >/dev/null)
  fi
  echo "call-demo.sh: building bridge-call-demo and media-peer in $BUILD"
  cmake --build "$BUILD" --target bridge-call-demo media-peer >/dev/null ||
    { echo "call-demo.sh: building bridge-call-demo and media-peer in $BUILD failed" >&2; exit 1; }
fi
for p in "$DEMO" "$PEER"; do
  [ -x "$p" ] || { echo "call-demo.sh: $p is not built" >&2; exit 1; }
done
ARGS=(--media-peer "$PEER" --seconds "${1:-30}" --loss "${LOSS:-0}")
[ "$#" -ge 2 ] && ARGS+=(--out "$2")
[ -n "${COMPOSE:-}" ] && ARGS+=(--compose "$COMPOSE")
# The media engine's own log lines are left out; the demo's lines stay.
"$DEMO" "${ARGS[@]}" 2>/dev/null |
  grep --line-buffered -E '^( *[0-9]+ s |bridge-call-demo|Summary of the call|  - )'
