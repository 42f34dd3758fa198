#!/usr/bin/env bash
# The LV2 in jalv, under a private JACK server with the dummy driver: jack_midiseq plays a stroke
# every second, jack_rec records the plug-in's outputs, and the recording must be the drum.
#
#   jalv.sh LV2_BINARY KORVEND_WAVCHECK WORKDIR [FUNDAMENTAL_HZ [PRESET_URI]]
#
# LV2_BINARY is the plug-in's shared object inside the bundle, as CMake knows it. With PRESET_URI
# the preset is chosen first, as from jalv's preset menu (its console's "preset" command), and the
# recording must be that drum.
set -uo pipefail
lv2dir=$(dirname "$(dirname "$(realpath "$1")")") check=$2 work=$3 f0=${4:-66.667} preset=${5:-}
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"

# A server name of this build folder's own, so that runs from different trees side by side never
# meet on one server. It stays the same from run to run on purpose: JACK keeps a machine-wide
# table of eight server names and frees the entry of a server that died without cleaning up only
# when a server of the same name starts again.
# The runs with and without a preset share it (they take turns, as every desktop test does), so
# the build's jalv tests hold one entry of that table, not two.
export JACK_DEFAULT_SERVER="korvend-jalv-$(printf %s "$(realpath -m "$(dirname "$work")")/jalv" | cksum | cut -d' ' -f1)"
# The build's bundle and LV2's vocabularies only: an installed copy must not stand in for it.
LV2_PATH=$(bash "$(dirname "$0")/lv2_path.sh" "$work" "$lv2dir") || exit 1
export LV2_PATH
export JACK_NO_AUDIO_RESERVATION=1
# Headless hosts: a display inherited from elsewhere (say, another test's Xvfb that has just
# gone) must not be reached for. The plug-in's JUCE opens ":0" when it is given no display at all,
# so it is given one that cannot exist.
export DISPLAY=:99999

# Clients first, then the server, each given time to leave cleanly (a server that is killed
# outright leaves its entry in JACK's table behind).
pids=()
stop() {
  local pid=$1 k
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((k = 0; k < 50; k++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  exec 3>&- 2>/dev/null # end of input: jalv quits on its own
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do stop "${pids[k]}"; done
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
die() {
  echo "FAIL: $*" >&2
  for f in jackd jalv midiseq rec; do [ -s "$work/$f.log" ] && { echo "--- $f.log" >&2; tail -20 "$work/$f.log" >&2; }; done
  exit 1
}
# Waits up to $1 seconds for a JACK port matching $2 to appear.
waitPort() {
  local until=$((SECONDS + $1))
  while ((SECONDS < until)); do
    jack_lsp 2>/dev/null | grep -q -- "$2" && return 0
    sleep 0.1
  done
  return 1
}

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
waitPort 10 '^system:playback_1$' || die "the JACK server did not start"

# jalv reads commands from its input and quits at its end, so it gets a pipe held open here.
mkfifo "$work/jalv.in"
jalv -x -n korvend "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
exec 3>"$work/jalv.in"
waitPort 20 '^korvend:audio_out_2$' || die "jalv did not bring up the plug-in's outputs"
midiIn=$(jack_lsp -t korvend: 2>/dev/null | awk '/^korvend:/{p=$0} /midi/{if (p != "") print p; p=""}' | head -1)
[ -n "$midiIn" ] || die "the plug-in has no MIDI input port: $(jack_lsp -t korvend: 2>&1)"
grep -qF "$lv2dir/" "/proc/$jalv/maps" || die "jalv did not load the plug-in from $lv2dir"

if [ -n "$preset" ]; then
  echo "preset $preset" >&3
  # The program is loaded on the plug-in's message thread and its drum built there: well within
  # a second.
  sleep 1
  kill -0 "$jalv" 2>/dev/null || die "jalv died choosing the preset $preset"
  grep -qi "error\|failed" "$work/jalv.log" && die "jalv: $(grep -i 'error\|failed' "$work/jalv.log" | head -1)"
fi
# One C (a plain hit) at the start of every 48000-sample loop, held for a quarter of it.
jack_midiseq strokes 48000 0 48 12000 >"$work/midiseq.log" 2>&1 &
pids+=($!)
waitPort 10 '^strokes:out$' || die "jack_midiseq did not start"
jack_connect strokes:out "$midiIn" || die "cannot connect the sequencer to $midiIn"

timeout 30 jack_rec -f "$work/jalv.wav" -d 3 -b 24 korvend:audio_out_1 korvend:audio_out_2 >"$work/rec.log" 2>&1 ||
  die "jack_rec did not record"
kill -0 "$jalv" 2>/dev/null || die "jalv died while playing"

"$check" check "$work/jalv.wav" --min-peak 0.02 --f0 "$f0" --tol 0.04 || die "jalv's recording is not the drum"
echo "jalv: the LV2 plays the drum${preset:+ of the preset $preset}"
