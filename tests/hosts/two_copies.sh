#!/usr/bin/env bash
# Two installed copies of the plug-in in one host: a per-user install (tools/install.sh into a
# scratch home: ~/.lv2, ~/.vst3) and a system-wide one (the install rules the package is made
# from, into a scratch prefix standing for /usr). korvend-probe-host, under a private Xvfb, loads
# the LV2 with both copies on its paths (JUCE's LV2 host then takes the editor's library from the
# other copy than the plug-in's) and both VST3 copies side by side, plays them, opens, resizes and
# closes their editors again and again and unloads them. Nothing may crash, and only the two
# scratch copies may be loaded.
#
#   two_copies.sh PROBE_HOST REPO_ROOT BUILD_DIR WORKDIR [CYCLES]
set -uo pipefail
probe=$1 root=$2 build=$3 work=$4 cycles=${5:-6}
here=$(cd "$(dirname "$0")" && pwd)
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Both copies installed under DIR: sets home, prefix and the bundles' paths.
install_copies() {
  local dir=$1
  home="$dir/home" prefix="$dir/usr"
  mkdir -p "$home"
  HOME="$home" bash "$root/tools/install.sh" --build "$build" >"$dir/install-user.log" 2>&1 ||
    { echo "FAIL: the per-user install: $(cat "$dir/install-user.log")" >&2; exit 1; }
  cmake --install "$build" --prefix "$prefix" --component plugins >"$dir/install-system.log" 2>&1 ||
    { echo "FAIL: the system-wide install: $(tail -20 "$dir/install-system.log")" >&2; exit 1; }
  userLv2="$home/.lv2/Korvend Drums.lv2" systemLv2="$prefix/lib/lv2/Korvend Drums.lv2"
  userVst3="$home/.vst3/Korvend Drums.vst3" systemVst3="$prefix/lib/vst3/Korvend Drums.vst3"
  for b in "$userLv2" "$systemLv2" "$userVst3" "$systemVst3"; do
    [ -d "$b" ] || { echo "FAIL: no bundle $b" >&2; exit 1; }
  done

  # JUCE's LV2 host searches the real /usr/lib/lv2 and /usr/local/lib/lv2 whatever it is told, and
  # an installed package's copy there would be a third. lilv keeps only the newest version of a
  # plug-in and forgets older copies entirely, so both scratch copies carry a version above any
  # release (the same one: two copies of one release are the case under test).
  for b in "$userLv2" "$systemLv2"; do
    sed -i -e 's/^\tlv2:minorVersion [0-9]* ;$/\tlv2:minorVersion 999998 ;/' "$b/manifest.ttl"
    grep -q "lv2:minorVersion 999998 ;" "$b/manifest.ttl" || { echo "FAIL: no version to raise in $b/manifest.ttl" >&2; exit 1; }
  done
}
vocab=$(bash "$here/lv2_path.sh" "$work") || exit 1

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; }
trap cleanup EXIT
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }

# One run of the probe host in the scratch home; judges its end and what it had mapped.
run() {
  local name=$1
  shift
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1 \
    timeout -k 5 240 "$probe" editor "$@" --cycles "$cycles" --open-ms 2000 >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  if [ $rc -ne 0 ]; then
    local why="exit status $rc"
    [ $rc -gt 128 ] && [ $rc -ne 124 ] && why="killed by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null))"
    [ $rc -eq 124 ] && why="it hung"
    fail "$name: the host did not survive two installed copies: $why
$(tail -8 "$work/$name.out")
$(grep -v 'page layout' "$work/$name.err" | tail -8)"
    return
  fi
  grep -q "^PROBE OK" "$work/$name.out" || { fail "$name: the probe did not finish: $(tail -5 "$work/$name.out")"; return; }
  copies=$(sed -n 's/^PROBE OK .*most_copies_mapped=\([0-9]*\).*/\1/p' "$work/$name.out")
  local outside
  outside=$(grep -o "mapped[^:]*: .*" "$work/$name.out" | sed 's/^[^:]*: //' | tr '|' '\n' | sed 's/^ *//; s/ *$//' |
    grep -v '^none$' | grep -vF "$work/" | sort -u)
  [ -z "$outside" ] || fail "$name: loaded a copy from outside the scratch installs: $outside"
  echo "$name: $(grep '^PROBE OK' "$work/$name.out")"
}

# Which copy's editor library JUCE's LV2 host takes follows the order lilv keeps the two
# bundles' statements in, and that order follows their paths: under some folders the host takes
# the plug-in's own copy for both, and the case does not arise. The copies are installed again
# under other folders until it does; every further folder is printed.
for attempt in $(seq 10); do
  dir="$work/copies-$attempt"
  mkdir -p "$dir" && install_copies "$dir"
  copies=""
  run lv2 LV2 "$uri" --lv2-path "$prefix/lib/lv2:$vocab"
  [ $failures -eq 0 ] || break
  [ "$copies" = 2 ] && break
  echo "two copies: with the copies under $dir the LV2 host took both libraries from one copy; installing them under another folder"
done
[ $failures -ne 0 ] || [ "$copies" = 2 ] ||
  fail "lv2: both copies were never in use at once ($copies mapped) under ten folders: the case did not arise"
grep -q "Duplicate plugin <$uri>" "$work/lv2.err" || fail "lv2: lilv did not see two copies: $(head -5 "$work/lv2.err")"
copies=""
run vst3 VST3 "$userVst3" "$systemVst3"
[ $failures -ne 0 ] || [ "$copies" = 2 ] || fail "vst3: both copies were never in use at once ($copies mapped): the case did not arise"

[ $failures -eq 0 ] || exit 1
echo "two copies: the LV2 and the VST3 survive $cycles editor cycles with a per-user and a system-wide copy installed"
