#!/usr/bin/env bash
# Ardour 7, headless (ardour7-lua on its dummy backend): a session with one MIDI track whose
# instrument is the plug-in, fed a stroke a second by a small Lua DSP script, exported to a WAV
# that must be the drum.
#
#   ardour.sh LV2|VST3 PLUGIN_BINARY KORVEND_WAVCHECK WORKDIR [FUNDAMENTAL_HZ]
#
# With KORVEND_AUTOMATE=NAME=upper|lower an automation lane holds that parameter at that end of its
# range over the whole export (see ardour/render.lua), and FUNDAMENTAL_HZ is the pitch it must give.
# PLUGIN_BINARY is the shared object inside the bundle, as CMake knows it. ardour7-lua itself
# aborts now and then at random, with its own synth as with ours, so a run that crashed is judged
# by what it wrote and retried a bounded number of times; a run that finished and wrote something
# wrong fails at once.
set -uo pipefail
format=$1 binary=$(realpath "$2") check=$3 work=$4 f0=${5:-66.667}
here=$(cd "$(dirname "$0")" && pwd)
seconds=3
attempts=5
rm -rf "$work" && mkdir -p "$work"

# Ardour's configuration, caches and plug-in scan results stay inside the build folder.
export HOME="$work/home"
# Headless hosts: a display inherited from elsewhere (say, another test's Xvfb that has just
# gone) must not be reached for. The plug-in's JUCE opens ":0" when it is given no display at all,
# so it is given one that cannot exist.
export DISPLAY=:99999
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME"
cp "$here/ardour/strokes.lua" "$XDG_CONFIG_HOME/ardour7/scripts/korvend_strokes.lua"
cp "$here/ardour/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/korvend-float-wav.preset"

case $format in
  LV2)
    bundle=$(dirname "$binary")
    LV2_PATH=$(bash "$here/lv2_path.sh" "$work" "$(dirname "$bundle")") || exit 1
    export LV2_PATH
    export VST3_PATH="$work/no-vst3"
    export KORVEND_PLUGIN_TYPE=LV2 KORVEND_PLUGIN_ID=https://halvane.example/plugins/korvend-drums
    ;;
  VST3)
    bundle=$(dirname "$(dirname "$(dirname "$binary")")")
    LV2_PATH=$(bash "$here/lv2_path.sh" "$work") || exit 1
    export LV2_PATH
    export VST3_PATH="$(dirname "$bundle")"
    export KORVEND_PLUGIN_TYPE=VST3 KORVEND_PLUGIN_ID="Korvend Drums"
    # Ardour loads a VST3 only from its scan cache, and trusts the cache only when it is newer
    # than the module; its own scanner writes it, as the GUI's plug-in scan would. The cache's
    # time is kept in whole seconds, so a module linked a moment ago would look newer than a
    # cache written in the same second: the scan waits for the next one.
    for ((k = 0; k < 25; k++)); do
      [ "$(date +%s)" -gt "$(stat -c %Y "$binary")" ] && break
      sleep 0.2
    done
    if ! LD_LIBRARY_PATH=/usr/lib/ardour7 timeout -k 5 60 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$bundle" \
      >"$work/scan.log" 2>&1; then
      echo "FAIL: Ardour's VST3 scanner could not load $bundle:" >&2
      cat "$work/scan.log" >&2
      exit 1
    fi
    ls "$XDG_CACHE_HOME"/ardour7/vst/*.v3i >/dev/null 2>&1 || { echo "FAIL: the VST3 scan wrote no cache" >&2; exit 1; }
    ;;
  *)
    echo "usage: ardour.sh LV2|VST3 PLUGIN_BINARY KORVEND_WAVCHECK WORKDIR [FUNDAMENTAL_HZ]" >&2
    exit 2
    ;;
esac

for ((attempt = 1; attempt <= attempts; attempt++)); do
  export KORVEND_SESSION_DIR="$work/session" KORVEND_EXPORT_DIR="$work/export"
  rm -rf "$KORVEND_SESSION_DIR" "$KORVEND_EXPORT_DIR" && mkdir -p "$KORVEND_EXPORT_DIR"
  log="$work/ardour.$attempt.log"
  timeout -k 5 60 ardour7-lua "$here/ardour/render.lua" >"$log" 2>&1 </dev/null
  rc=$?
  if grep -q "KORVEND-FAIL" "$log"; then
    echo "FAIL: $(grep "KORVEND-FAIL" "$log" | head -1)" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  wav=$(ls "$KORVEND_EXPORT_DIR"/*.wav 2>/dev/null | head -1)
  if [ -n "$wav" ] && grep -q "KORVEND-EXPORTED" "$log"; then
    # Ardour names a VST3 by its module's path (an LV2 by its URI only): it must be the one given,
    # never an installed copy of the same plug-in.
    if [ "$format" = VST3 ] && ! grep -qxF "KORVEND-PLUGIN-PATH: $binary" "$log"; then
      echo "FAIL: Ardour loaded the VST3 from elsewhere: $(grep -a 'KORVEND-PLUGIN-PATH' "$log")" >&2
      exit 1
    fi
    if [ -n "${KORVEND_AUTOMATE:-}" ]; then
      grep -q "KORVEND-LANE" "$log" || { echo "FAIL: no automation lane was drawn" >&2; tail -20 "$log" >&2; exit 1; }
      grep "KORVEND-LANE" "$log"
    fi
    if "$check" check "$wav" --min-peak 0.02 --f0 "$f0" --tol 0.04 --min-seconds "$seconds"; then
      [ $rc -eq 0 ] || echo "note: ardour7-lua exited with $rc after a complete export (attempt $attempt)"
      echo "ardour ($format): the plug-in plays the drum"
      exit 0
    fi
    echo "FAIL: Ardour's export through the $format is not the drum (attempt $attempt, exit $rc)" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  if [ $rc -eq 0 ]; then
    echo "FAIL: ardour7-lua finished without exporting (attempt $attempt)" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  echo "note: ardour7-lua crashed or hung before its export finished (exit $rc, attempt $attempt); retrying"
  tail -3 "$log"
done
echo "FAIL: ardour7-lua crashed in all $attempts attempts" >&2
exit 1
