#!/usr/bin/env bash
# tools/install.sh into a scratch prefix and a scratch home: the bundles land where hosts look,
# lilv finds the LV2 there, the Standalone's menu entry, icon and manual page land where desktops
# and man look, a second run gives the same tree, and --uninstall removes it all.
#
#   install_test.sh REPO_ROOT BUILD_DIR WORKDIR
set -uo pipefail
root=$1 build=$2 work=$3
install="$root/tools/install.sh"
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tree() { (cd "$1" && find . -printf '%M %s %P -> %l\n' | sort); }

for mode in prefix home; do
  if [ $mode = prefix ]; then
    args=("$work/prefix") base="$work/prefix"
    vst3="$base/lib/vst3/Korvend Drums.vst3" lv2="$base/lib/lv2/Korvend Drums.lv2" cmd="$base/bin/korvend-drums"
    share="$base/share"
    envs=(XDG_DATA_HOME="$work/elsewhere")
  else
    args=() base="$work/home"
    vst3="$base/.vst3/Korvend Drums.vst3" lv2="$base/.lv2/Korvend Drums.lv2" cmd="$base/.local/bin/korvend-drums"
    share="$base/.local/share"
    envs=(HOME="$base" XDG_DATA_HOME=)
  fi
  entry="$share/applications/korvend-drums.desktop"
  menuFiles=("$entry" "$share/icons/hicolor/scalable/apps/korvend-drums.svg"
             "$share/icons/hicolor/48x48/apps/korvend-drums.png" "$share/icons/hicolor/256x256/apps/korvend-drums.png"
             "$share/man/man1/korvend-drums.1")
  env "${envs[@]}" bash "$install" --build "$build" "${args[@]}" >"$work/$mode.1.log" 2>&1 || fail "$mode: $(cat "$work/$mode.1.log")"
  [ -f "$vst3/Contents/x86_64-linux/Korvend Drums.so" ] || fail "$mode: no VST3 module in $vst3"
  [ -f "$lv2/manifest.ttl" ] || fail "$mode: no LV2 bundle in $lv2"
  [ -x "$cmd" ] || fail "$mode: no Standalone command $cmd"
  # The Standalone in the menu: an entry that validates and runs this install's command by its
  # full path, its icon and its manual page.
  for f in "${menuFiles[@]}"; do [ -s "$f" ] || fail "$mode: no $f"; done
  if [ -f "$entry" ]; then
    desktop-file-validate "$entry" >"$work/$mode.desktop.log" 2>&1 || fail "$mode: the menu entry: $(cat "$work/$mode.desktop.log")"
    [ "$(sed -n 's/^Exec=//p' "$entry")" = "\"$cmd\"" ] || fail "$mode: the menu entry runs $(grep '^Exec=' "$entry"), not $cmd"
    [ "$(sed -n 's/^TryExec=//p' "$entry")" = "$cmd" ] || fail "$mode: the menu entry tries $(grep '^TryExec=' "$entry")"
  fi
  LV2_PATH="$(dirname "$lv2")" lv2ls 2>/dev/null | grep -qxF "$uri" || fail "$mode: lilv does not find the installed LV2"
  tree "$base" >"$work/$mode.tree1"
  env "${envs[@]}" bash "$install" --build "$build" "${args[@]}" >"$work/$mode.2.log" 2>&1 || fail "$mode: second run: $(cat "$work/$mode.2.log")"
  tree "$base" >"$work/$mode.tree2"
  cmp -s "$work/$mode.tree1" "$work/$mode.tree2" || fail "$mode: a second install changed the tree: $(diff "$work/$mode.tree1" "$work/$mode.tree2")"
  env "${envs[@]}" bash "$install" --uninstall "${args[@]}" >/dev/null 2>&1 || fail "$mode: uninstall failed"
  [ ! -e "$vst3" ] && [ ! -e "$lv2" ] && [ ! -e "$cmd" ] || fail "$mode: uninstall left files behind"
  for f in "${menuFiles[@]}"; do [ ! -e "$f" ] || fail "$mode: uninstall left $f"; done
done

mkdir -p "$work/empty-build"
if bash "$install" --build "$work/empty-build" "$work/nowhere" >/dev/null 2>"$work/empty.err"; then
  fail "installing from a build without plug-ins succeeded"
fi
grep -q "build them first" "$work/empty.err" || fail "no hint to build first: $(cat "$work/empty.err")"
[ ! -e "$work/nowhere" ] || fail "a failed install created the prefix"

[ $failures -eq 0 ] || exit 1
echo "install: prefix and home installs are complete, repeatable and removable"
