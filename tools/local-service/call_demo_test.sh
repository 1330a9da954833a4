#!/usr/bin/env bash
# Runs call-demo.sh with the build's programs for a few seconds on the
# machine's own address and checks its closing summary: sentences with the
# bit rates, the loss, the round trip and each bot's picture latency, and
# none of the client's raw report lines.
#   call_demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
SRC="$1" BUILD="$2"
D="$(mktemp -d "${TMPDIR:-/tmp}/vn-call-demo-XXXXXX")"
trap 'rm -rf "$D"' EXIT
OUT="$(BUILD="$BUILD" NO_BUILD=1 "$SRC/tools/local-service/call-demo.sh" 6 "$D/call")" ||
  { echo "$OUT" >&2; echo "call-demo.sh failed" >&2; exit 1; }
echo "$OUT"
number='[0-9]+(\.[0-9])?'
for sentence in \
  "^Summary of the call \(6 s, 0 % of the bridge's packets dropped on purpose\):$" \
  "^  - Sound: the client sent $number kbit/s and received $number kbit/s on average; $number % of the packets it sent and $number % of those the bridge sent it were lost\.$" \
  "^  - Camera: the client sent $number kbit/s and received $number kbit/s on average; " \
  "^  - A packet's round trip between the client and the bridge took [0-9]+ ms on average, [0-9]+ ms at most\.$" \
  "^  - bot-1's camera pictures reached the client's screen [0-9]+ ms after they were painted \(half of them sooner\), [0-9]+ ms at most, over [0-9]+ pictures\.$" \
  "^  - bot-2's camera pictures reached the client's screen " \
  "^  - The client showed [1-9][0-9]* pictures of the bridge's view in [1-9][0-9]* panes?\.$" \
  "^  - The client's recordings and its whole report are in $D/call\.$"; do
  grep -qE "$sentence" <<<"$OUT" || { echo "missing sentence: $sentence" >&2; exit 1; }
done
# Bit rates that are not zero: the call carried sound and pictures both ways.
grep -E "^  - (Sound|Camera): " <<<"$OUT" | grep -qE "sent 0\.0 kbit/s|received 0\.0 kbit/s" &&
  { echo "a stream carried nothing" >&2; exit 1; }
# The client's own report keys stay in its file.
if grep -qE "median-psnr|dominance|says:|^pane |^tone " <<<"$OUT"; then
  echo "raw report lines in the demo's output" >&2; exit 1
fi
echo "summary-read"
