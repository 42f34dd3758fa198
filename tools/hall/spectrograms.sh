#!/usr/bin/env bash
# Spectrograms of the stone hall: writes the hall for rooms of 1, 2.6 and 5 s at 48 kHz as WAV files
# and draws each with sox (both channels, normalised, 120 dB of range), and draws any further impulse
# responses given as WAV files the same way, to set them side by side.
#
#   tools/hall/spectrograms.sh BUILD_DIR OUT_DIR [OTHER.wav ...]
set -euo pipefail
if [ $# -lt 2 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  echo "usage: tools/hall/spectrograms.sh BUILD_DIR OUT_DIR [OTHER.wav ...]"
  [ $# -ge 1 ] && { [ "$1" = "-h" ] || [ "$1" = "--help" ]; } && exit 0
  exit 2
fi
build=$1
out=$2
shift 2
tool="$build/tools/hall/korvend-hall"
[ -x "$tool" ] || { echo "no $tool: build the target korvend-hall first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed for the spectrograms" >&2; exit 1; }
mkdir -p "$out"

draw() { # WAV PNG TITLE
  sox "$1" -n gain -n spectrogram -z 120 -x 1200 -y 257 -t "$3" -o "$2" 2>/dev/null
}
for seconds in 1 2.6 5; do
  "$tool" wav "$seconds" 48000 "$out/hall-$seconds.wav"
  draw "$out/hall-$seconds.wav" "$out/hall-$seconds.png" "stone hall, room of $seconds s, 48 kHz"
done
for wav in "$@"; do
  name=$(basename "$wav" .wav)
  draw "$wav" "$out/$name.png" "$name"
done
ls "$out"/*.png
