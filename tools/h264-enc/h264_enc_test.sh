#!/bin/sh
# Codes a moving lavfi clip with h264-enc at a bit rate, at a fixed QP
# with several slices, slice byte budgets, the stream flavours and with CABAC;
# ffmpeg must decode each stream without an error to
# exactly the reconstruction the tool wrote.
set -eu
tool="$1"
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed"; exit 1; }
dir=$(mktemp -d /tmp/h264-enc-XXXXXX)
trap 'rm -rf "$dir"' EXIT
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=200x120:rate=30 \
  -frames:v 10 -pix_fmt yuv420p -f rawvideo "$dir/in.yuv"
for args in "--bitrate 300000" "--qp 28 --slice-rows 2" "--bitrate 300000 --cabac --slice-rows 3" \
    "--qp 24 --slice-bytes 400" "--qp 24 --slice-bytes 400 --cabac" "--mode h264hp --cabac --qp 26" \
    "--mode h264uc --qp 30 --slice-bytes 500" "--mode h264_tip --qp 26 --slice-rows 1"; do
  # shellcheck disable=SC2086
  "$tool" "$dir/in.yuv" 200x120 "$dir/out.264" $args --recon "$dir/recon.yuv" > "$dir/log.txt"
  test "$(grep -c "^[0-9]* [IP] bits" "$dir/log.txt")" -eq 10
  grep -q "^0 I bits" "$dir/log.txt"
  grep -q "^9 P bits" "$dir/log.txt"
  if ! ffmpeg -hide_banner -nostdin -loglevel warning -threads 1 -err_detect explode -y -f h264 \
      -i "$dir/out.264" -f rawvideo -pix_fmt yuv420p "$dir/decoded.yuv" > "$dir/ffmpeg.txt" 2>&1 ||
     [ -s "$dir/ffmpeg.txt" ]; then
    echo "ffmpeg with $args:"; cat "$dir/ffmpeg.txt"; exit 1
  fi
  cmp "$dir/decoded.yuv" "$dir/recon.yuv"
done
if "$tool" "$dir/in.yuv" 16x16 "$dir/out.264" > /dev/null 2>&1; then
  echo "a 16x16 picture was accepted"; exit 1
fi
echo ok
