#!/usr/bin/env bash
# Makes the sample clip the camera feed plays on a simulated device:
#   clip.h264  640x360, 25 fps, 10 s, H.264 constrained baseline, Annex-B, a
#              key frame every second with SPS and PPS in front of each, a
#              moving test pattern with the clip time and frame number drawn on it
#   tone.pcm   10 s of a 1 kHz tone, s16le, 16000 Hz, mono (same length, so
#              both loop in step)
# Usage: make_sample_clip.sh [OUTPUT_DIR]   (default build/sample)
# Idempotent: does nothing when both files exist and were made by this version.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/sample}
version="clip-v1 640x360 25fps 10s keyint25 repeat-headers tone1k"
mkdir -p "$out"
if [ -s "$out/clip.h264" ] && [ -s "$out/tone.pcm" ] && [ "$(cat "$out/VERSION" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
text="drawtext=fontfile=$font:fontsize=36:fontcolor=white:box=1:boxcolor=black@0.6:x=20:y=20"
tmp=$(mktemp -d "$out/.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# No B-frames (baseline): the feed stamps access units in decode order, which
# must then be presentation order too.
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=640x360:rate=25:duration=10" \
  -vf "$text:text='%{pts\\:hms}  frame %{n}'" \
  -c:v libx264 -profile:v baseline -preset veryfast -pix_fmt yuv420p -b:v 600k \
  -x264-params "keyint=25:min-keyint=25:scenecut=0:repeat-headers=1" \
  -f h264 "$tmp/clip.h264"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "sine=frequency=1000:sample_rate=16000:duration=10" \
  -ac 1 -f s16le -acodec pcm_s16le "$tmp/tone.pcm"
mv "$tmp/clip.h264" "$tmp/tone.pcm" "$out/"
echo "$version" >"$out/VERSION"
echo "sample clip in $out"
