#!/usr/bin/env bash
# Wall time of 60 frames of a 1920x1080 transition between two PNG stills:
# tarvo render to a raw stream, and FFmpeg's xfade filter
# (transition=circleopen) on the same stills, raw RGBA out, both to
# /dev/null, in the same run. Not run by the tests.
# Usage: bench/render_vs_ffmpeg.sh [BUILD_DIR]   (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
tarvo="$build/bin/tarvo"
[ -x "$tarvo" ] || { echo "no $tarvo: build first (scripts/build)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (Debian package ffmpeg)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tarvo" demo -q -o "$work/stills" --size 1920x1080 >/dev/null
a="$work/stills/a.png" b="$work/stills/b.png"
frames=60 fps=30
seconds=$(awk -v n=$frames -v r=$fps 'BEGIN { printf "%.6f", n / r }')

now() { date +%s.%N; }
timed() {  # prints the wall seconds of the command
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

# Best of three runs of each, so a stray hiccup does not decide.
best() {
  local best="" t
  for _ in 1 2 3; do
    t=$(timed "$@")
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

tarvo_y4m=$(best "$tarvo" render "$a" "$b" -q --frames $frames --fps $fps -o - --format y4m)
tarvo_rgba=$(best "$tarvo" render "$a" "$b" -q --frames $frames --fps $fps -o - --format rgba)
ffmpeg_xfade=$(best ffmpeg -v error -nostdin \
  -loop 1 -framerate $fps -t "$seconds" -i "$a" \
  -loop 1 -framerate $fps -t "$seconds" -i "$b" \
  -filter_complex "[0:v][1:v]xfade=transition=circleopen:duration=$seconds:offset=0,format=rgba" \
  -frames:v $frames -f rawvideo -y /dev/stdout)

echo "60 frames, 1920x1080, best of 3 wall times:"
printf "  tarvo render, Y4M 4:2:0     %s s  (%s of ffmpeg)\n" "$tarvo_y4m" \
  "$(awk -v t="$tarvo_y4m" -v f="$ffmpeg_xfade" 'BEGIN { printf "%.2f", t / f }')"
printf "  tarvo render, raw RGBA      %s s  (%s of ffmpeg)\n" "$tarvo_rgba" \
  "$(awk -v t="$tarvo_rgba" -v f="$ffmpeg_xfade" 'BEGIN { printf "%.2f", t / f }')"
printf "  ffmpeg xfade circleopen     %s s\n" "$ffmpeg_xfade"
