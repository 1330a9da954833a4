#!/bin/sh
# Runs a short clip through the loop: without loss every frame arrives in
# sync after one IDR; with loss the receiver falls out of sync and gets back
# through repairs (or IDRs); both ends agree on the hello protocol.
set -eu
tool="$1"
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed"; exit 1; }
dir=$(mktemp -d /tmp/h264-loop-XXXXXX)
trap 'rm -rf "$dir"' EXIT
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=160x96:rate=30 \
  -frames:v 60 -pix_fmt yuv420p -f rawvideo "$dir/in.yuv"
"$tool" "$dir/in.yuv" 160x96 --loss 0 --seed 1 > "$dir/clean.txt"
cat "$dir/clean.txt"
grep -q "^VnMediaControlFeatures SPR B,HLLO B,RPS B,RPR -," "$dir/clean.txt"
grep -q "^frames 60 out_of_sync 0 idrs 1 repairs 0 bits [1-9][0-9]*$" "$dir/clean.txt"
"$tool" "$dir/in.yuv" 160x96 --loss 10 --seed 7 > "$dir/lossy.txt"
cat "$dir/lossy.txt"
line=$(grep "^frames " "$dir/lossy.txt")
set -- $line
[ "$2" -eq 60 ] && [ "$4" -gt 0 ] && [ "$8" -gt 0 ] || { echo "no repair seen: $line"; exit 1; }
if "$tool" "$dir/in.yuv" 160x96 --loss 101 --seed 1 > /dev/null 2>&1; then
  echo "a loss above 100 % was accepted"; exit 1
fi
echo ok
