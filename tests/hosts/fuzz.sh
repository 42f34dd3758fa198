#!/usr/bin/env bash
# The built LV2 and VST3 in korvend-probe-host's "fuzz": every parameter set to random values on
# the audio thread block after block, programs chosen in between, strokes played; nothing may
# crash, the output must stay finite, and the state must come back whole from a second instance.
# Under a private Xvfb (JUCE's message loop wants a display), with a scratch HOME, so no
# installed copy of the plug-in can stand in for the build's.
#
#   fuzz.sh PROBE_HOST LV2_BINARY VST3_BINARY WORKDIR [SECONDS]
set -uo pipefail
probe=$1 lv2=$(realpath "$2") vst3=$(realpath "$3") work=$4 seconds=${5:-4}
here=$(cd "$(dirname "$0")" && pwd)
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work/home"
lv2dir=$(dirname "$(dirname "$lv2")")
vst3bundle=$(dirname "$(dirname "$(dirname "$vst3")")")
vocab=$(bash "$here/lv2_path.sh" "$work" "$lv2dir") || exit 1

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; }
trap cleanup EXIT
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }

failures=0
run() {
  local name=$1
  shift
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1 \
    timeout -k 5 120 "$probe" fuzz "$@" --seconds "$seconds" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  if [ $rc -ne 0 ] || ! grep -q "^FUZZ OK" "$work/$name.out"; then
    echo "FAIL: $name: exit status $rc" >&2
    tail -5 "$work/$name.out" >&2
    grep -v 'page layout' "$work/$name.err" | tail -8 >&2
    failures=$((failures + 1))
    return
  fi
  grep "^fuzzed\|^FUZZ OK" "$work/$name.out" | sed "s/^/$name: /"
}
run lv2 LV2 "$uri" --lv2-path "$vocab"
run vst3 VST3 "$vst3bundle"
[ $failures -eq 0 ] || exit 1
echo "fuzz: the LV2 and the VST3 survive random values for every parameter, and their states round-trip"
