#!/usr/bin/env bash
# Installs the built plug-ins where Linux hosts look for them, and the Standalone on the path.
#
#   tools/install.sh [--build DIR] [--uninstall] [PREFIX]
#
# Without PREFIX (for one user):           with PREFIX (for example /usr/local):
#   VST3        ~/.vst3/Korvend Drums.vst3     PREFIX/lib/vst3/Korvend Drums.vst3
#   LV2         ~/.lv2/Korvend Drums.lv2       PREFIX/lib/lv2/Korvend Drums.lv2
#   Standalone  ~/.local/bin/korvend-drums     PREFIX/bin/korvend-drums
#               (its folder, with the web view helper, goes to ~/.local/lib/korvend-drums or
#               PREFIX/lib/korvend-drums; the command is a link to it)
#
# The plug-ins come from the build folder (build/ unless --build says otherwise). Running it
# again replaces what it installed before, so it is safe to repeat after every build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
prefix=""
uninstall=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --uninstall) uninstall=1; shift ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install: unknown option $1" >&2; exit 2 ;;
    *) prefix=$(realpath -m "$1"); shift ;;
  esac
done

if [ -n "$prefix" ]; then
  vst3_dir="$prefix/lib/vst3" lv2_dir="$prefix/lib/lv2" bin_dir="$prefix/bin" lib_dir="$prefix/lib/korvend-drums"
else
  vst3_dir="$HOME/.vst3" lv2_dir="$HOME/.lv2" bin_dir="$HOME/.local/bin" lib_dir="$HOME/.local/lib/korvend-drums"
fi
vst3="$vst3_dir/Korvend Drums.vst3" lv2="$lv2_dir/Korvend Drums.lv2" command="$bin_dir/korvend-drums"

if [ $uninstall -eq 1 ]; then
  rm -rf "$vst3" "$lv2" "$lib_dir"
  [ -L "$command" ] && rm -f "$command"
  echo "install: removed Korvend Drums from $vst3_dir, $lv2_dir and $bin_dir"
  exit 0
fi

# JUCE puts each format in <build>/plugin/KorvendDrums_artefacts/<configuration>/<format>.
artefacts=""
for config in Release RelWithDebInfo MinSizeRel Debug ""; do
  candidate="$build/plugin/KorvendDrums_artefacts${config:+/$config}"
  if [ -d "$candidate/LV2/Korvend Drums.lv2" ] || [ -d "$candidate/VST3/Korvend Drums.vst3" ]; then
    artefacts=$candidate
    break
  fi
done
if [ -z "$artefacts" ]; then
  echo "install: no built plug-ins under $build; build them first with ./tools/build.sh" >&2
  exit 1
fi

# Copies a folder next to its destination first and swaps it in, so a failed copy never leaves
# a half bundle that a host would try to load.
replace() {
  local from=$1 to=$2
  mkdir -p "$(dirname "$to")"
  rm -rf "$to.installing"
  cp -R "$from" "$to.installing"
  rm -rf "$to"
  mv "$to.installing" "$to"
  echo "install: $to"
}

installed=0
if [ -d "$artefacts/VST3/Korvend Drums.vst3" ]; then
  replace "$artefacts/VST3/Korvend Drums.vst3" "$vst3"
  installed=$((installed + 1))
fi
if [ -d "$artefacts/LV2/Korvend Drums.lv2" ]; then
  replace "$artefacts/LV2/Korvend Drums.lv2" "$lv2"
  installed=$((installed + 1))
fi
if [ -x "$artefacts/Standalone/Korvend Drums" ]; then
  replace "$artefacts/Standalone" "$lib_dir"
  mkdir -p "$bin_dir"
  ln -sfn "$lib_dir/Korvend Drums" "$command"
  echo "install: $command"
  installed=$((installed + 1))
  case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "install: note: $bin_dir is not on your PATH" ;;
  esac
fi
[ $installed -gt 0 ] || { echo "install: nothing to install in $artefacts" >&2; exit 1; }
