#!/usr/bin/env bash
# Makes the sample clip the camera feed plays on a simulated device:
#   clip.h264  640x360, 25 fps, 10 s, H.264 constrained baseline, Annex-B, a
#              key frame every second with SPS and PPS in front of each, a
#              moving test pattern with the clip time and frame number drawn on it
#   tone.pcm   10 s of a 1 kHz tone, s16le, 16000 Hz, mono (same length, so
#              both loop in step)
#   scaling_lists.h264
#              the same picture in the High profile with explicit quantisation
#              matrices (4x4 and 8x8), no B-frames: its PPS carries the
#              matrices (292 bytes), which makes the channel's description
#              longer than 512 bytes
# Usage: make_sample_clip.sh [OUTPUT_DIR]   (default build/sample)
# Idempotent: does nothing when the three files exist and were made by this version.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/sample}
version="clip-v2 640x360 25fps 10s keyint25 repeat-headers tone1k scaling-lists"
mkdir -p "$out"
if [ -s "$out/clip.h264" ] && [ -s "$out/tone.pcm" ] && [ -s "$out/scaling_lists.h264" ] &&
  [ "$(cat "$out/VERSION" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
text="drawtext=fontfile=$font:fontsize=36:fontcolor=white:box=1:boxcolor=black@0.6:x=20:y=20"
tmp=$(mktemp -d "$out/.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The moving test pattern, 10 s at 25 fps, a key frame every second with SPS
# and PPS in front: pattern OUTPUT PROFILE MORE_X264_PARAMS
pattern() {
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=10" \
    -vf "$text:text='%{pts\\:hms}  frame %{n}'" \
    -c:v libx264 -profile:v "$2" -preset veryfast -pix_fmt yuv420p -b:v 600k \
    -x264-params "keyint=25:min-keyint=25:scenecut=0:repeat-headers=1$3" \
    -f h264 "$1"
}
# No B-frames (baseline, or bframes=0): the feed stamps access units in decode
# order, which must then be presentation order too.
pattern "$tmp/clip.h264" baseline ""
# Matrix entries 1 + 131 * i mod 255: neighbours far apart, so every entry
# costs the PPS some 15 bits.
matrix() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%s%d", (i ? "," : ""), 1 + (i * 131) % 255 }'; }
pattern "$tmp/scaling_lists.h264" high ":bframes=0:cqm4=$(matrix 16):cqm8=$(matrix 64)"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "sine=frequency=1000:sample_rate=16000:duration=10" \
  -ac 1 -f s16le -acodec pcm_s16le "$tmp/tone.pcm"
mv "$tmp/clip.h264" "$tmp/tone.pcm" "$tmp/scaling_lists.h264" "$out/"
echo "$version" >"$out/VERSION"
echo "sample clip in $out"
