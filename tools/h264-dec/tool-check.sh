#!/bin/sh
# Runs h264-dec over a libx264 stream made by ffmpeg (four slices per
# picture, five pictures) and over a truncated packet file; checks the
# counters and the status lines it prints, then its framemd5 lines and --out
# file for a cropped CABAC stream against ffmpeg's.
set -eu
tool=$1
dir=$(mktemp -d /tmp/h264-dec-check-XXXXXX)
trap 'rm -rf "$dir"' EXIT
ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 \
    -frames:v 5 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -x264-params slices=4 \
    -f h264 "$dir/s.264"
"$tool" "$dir/s.264" > "$dir/annexb.txt"
grep -qx '# slices 20 sps 1 pps 1 resets 0 lost 0' "$dir/annexb.txt" || {
    cat "$dir/annexb.txt"; exit 1; }
# One packet of 14 bytes: an RTP header and a payload of unknown type 25,
# then a length that runs past the end of the file.
printf '\000\016\200\140\000\001\000\000\000\000\000\000\022\064\031\377\000\100' > "$dir/f.rtp"
"$tool" --rtp-file "$dir/f.rtp" > "$dir/rtp.txt"
for line in '# status 17 (out of sync)' '# status 14 (unknown type)' '# truncated packet at byte 16'; do
    grep -qxF "$line" "$dir/rtp.txt" || { cat "$dir/rtp.txt"; exit 1; }
done
# framemd5 lines of a cropped CABAC stream with three references and four
# slices equal ffmpeg's.
ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=642x362:rate=25 \
    -frames:v 6 -pix_fmt yuv420p -c:v libx264 -profile:v main -bf 0 \
    -x264-params slices=4:ref=3:weightp=0 -f h264 "$dir/c.264"
ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i "$dir/c.264" -f framemd5 - |
    grep '^0, ' > "$dir/expected.txt"
"$tool" "$dir/c.264" --out "$dir/c.yuv" | grep '^0, ' > "$dir/got.txt"
test "$(wc -l < "$dir/expected.txt")" -eq 6
cmp "$dir/expected.txt" "$dir/got.txt" || { diff "$dir/expected.txt" "$dir/got.txt"; exit 1; }
test "$(stat -c %s "$dir/c.yuv")" -eq $((6 * (642 * 362 + 2 * 321 * 181)))
