#!/usr/bin/env bash
# The LV2 in jalv under a private JACK server with the dummy driver, played by korvend-midi-pattern
# (every stroke kind and every controller the drum reads), with the allocation probe preloaded into
# jalv. Two uses:
#
#   jalv_probe.sh alloc LV2_BINARY PROBE_SO PATTERN WORKDIR [RATE PERIOD SECONDS]
#       fails unless the thread that runs the plug-in made no allocation at all while playing
#   jalv_probe.sh cpu LV2_BINARY PROBE_SO PATTERN WORKDIR [RATE PERIOD SECONDS [hits]]
#       prints the CPU time jalv's threads took while playing, read from /proc, as a share of one
#       core (a measurement, not a test: it never fails on a figure); with "hits", plain hits
#       four times a second (as korvend-bench-plugin plays) instead of the whole map
#
# Defaults: 48000 Hz, period 256, 6 seconds.
set -uo pipefail
mode=$1 lv2dir=$(dirname "$(dirname "$(realpath "$2")")") probe=$(realpath "$3") pattern=$4 work=$5
rate=${6:-48000} period=${7:-256} seconds=${8:-6} playing=${9:-map}
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"

# A server name of this folder's own (see jalv.sh for why it stays the same from run to run).
export JACK_DEFAULT_SERVER="korvend-probe-$(printf %s "$(realpath -m "$work")" | cksum | cut -d' ' -f1)"
LV2_PATH=$(bash "$(dirname "$0")/lv2_path.sh" "$work" "$lv2dir") || exit 1
export LV2_PATH
export JACK_NO_AUDIO_RESERVATION=1
# Headless: JUCE's message thread opens the display it is given, and ":0" when it is given none, so
# it gets one that cannot exist (another test's X server on :0 may come and go under it).
export DISPLAY=:99999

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
  exec 3>&- 2>/dev/null
  for ((k = ${#pids[@]} - 1; k >= 0; k--)); do stop "${pids[k]}"; done
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
die() {
  echo "FAIL: $*" >&2
  for f in jackd jalv pattern alloc; do [ -s "$work/$f.log" ] && { echo "--- $f.log" >&2; tail -40 "$work/$f.log" >&2; }; done
  exit 1
}
waitPort() {
  local until=$((SECONDS + $1))
  while ((SECONDS < until)); do
    jack_lsp 2>/dev/null | grep -q -- "$2" && return 0
    sleep 0.1
  done
  return 1
}
# utime + stime of every thread of a process, in clock ticks: "tid name ticks" lines.
threadTicks() {
  local t
  for t in /proc/"$1"/task/*; do
    [ -r "$t/stat" ] || continue
    # The name sits in parentheses and may hold spaces; the fields after it are fixed.
    awk -v tid="${t##*/}" '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " ");
      n = $0; sub(/^[^(]*\(/, "", n); sub(/\) .*$/, "", n); gsub(/ /, "_", n);
      print tid, n, f[12] + f[13] }' "$t/stat"
  done
}

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p "$period" >"$work/jackd.log" 2>&1 &
pids+=($!)
waitPort 10 '^system:playback_1$' || die "the JACK server did not start"

mkfifo "$work/jalv.in"
LD_PRELOAD="$probe" KORVEND_ALLOC_LOG="$work/alloc.log" jalv -x -n korvend "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
exec 3>"$work/jalv.in"
waitPort 20 '^korvend:audio_out_2$' || die "jalv did not bring up the plug-in's outputs"
midiIn=$(jack_lsp -t korvend: 2>/dev/null | awk '/^korvend:/{p=$0} /midi/{if (p != "") print p; p=""}' | head -1)
[ -n "$midiIn" ] || die "the plug-in has no MIDI input port"
jack_connect korvend:audio_out_1 system:playback_1 2>/dev/null
jack_connect korvend:audio_out_2 system:playback_2 2>/dev/null

if [ "$playing" = hits ]; then
  "$pattern" pattern 4 hits >"$work/pattern.log" 2>&1 &
else
  "$pattern" pattern 40 >"$work/pattern.log" 2>&1 &
fi
pids+=($!)
waitPort 10 '^pattern:out$' || die "korvend-midi-pattern did not start"
jack_connect pattern:out "$midiIn" || die "cannot connect the pattern to $midiIn"

sleep 1 # the plug-in's start: the page's first calibration runs on its worker thread
sleep 0.6 # the probe's next report
runBefore=$(awk '/^run cpu ns/ {print $4}' "$work/alloc.log" 2>/dev/null)
threadTicks "$jalv" >"$work/ticks.before"
start=$(date +%s.%N)
[ "$mode" = cpu ] && { timeout "$seconds" jack_cpu_load >"$work/load.log" 2>&1 & }
xrunsBefore=$(grep -c XRun "$work/jackd.log")
sleep "$seconds"
xruns=$(($(grep -c XRun "$work/jackd.log") - xrunsBefore))
threadTicks "$jalv" >"$work/ticks.after"
end=$(date +%s.%N)
sleep 0.6
runAfter=$(awk '/^run cpu ns/ {print $4}' "$work/alloc.log" 2>/dev/null)
kill -0 "$jalv" 2>/dev/null || die "jalv died while playing"

if [ "$mode" = cpu ]; then
  hz=$(getconf CLK_TCK)
  echo "jalv at $rate Hz, period $period, ${seconds} s, share of one core per thread:"
  audio=$(awk '/^run thread/ {print $3}' "$work/alloc.log" 2>/dev/null)
  awk -v hz="$hz" -v wall="$(echo "$end - $start" | bc)" -v audio="${audio:-0}" '
    NR == FNR { before[$1] = $3; next }
    { d = $3 - ($1 in before ? before[$1] : 0); total += d
      if (d > 0) printf "  %-8s %-18s %6.2f %%%s\n", $1, $2, 100 * d / hz / wall, $1 == audio ? "  (runs the plug-in)" : "" }
    END { printf "  total %30.2f %%\n", 100 * total / hz / wall }' "$work/ticks.before" "$work/ticks.after"
  awk -v x="$xruns" '/^jack DSP load/ { s += $4; n++ }
    END { if (n) printf "  JACK DSP load %.1f %% (mean of %d readings), %d xruns\n", s / n, n, x; else printf "  %d xruns\n", x }' "$work/load.log"
  # The plug-in's own run calls, timed by the probe on the audio thread (about 0.6 s more than the
  # window above on either side, so read as a rate over the same stretch).
  echo "$runBefore $runAfter $start $end" | awk '{ printf "  inside the plug-in'"'"'s run: %.2f %%\n", 100 * ($2 - $1) / 1e9 / ($4 - $3 + 0.6) }'

fi

sleep 1 # the probe's next report
[ -s "$work/alloc.log" ] || die "the probe wrote no counts"
cat "$work/alloc.log"
cycles=$(awk '/^cycles/ {print $2}' "$work/alloc.log")
allocations=$(awk '/^allocations/ {print $2}' "$work/alloc.log")
[ "${cycles:-0}" -gt 100 ] || die "the plug-in ran only ${cycles:-0} cycles"
if [ "$mode" = alloc ]; then
  [ "$allocations" -eq 0 ] || die "$allocations allocations on the audio thread in $cycles cycles"
  echo "jalv: no allocation on the audio thread in $cycles cycles"
fi
