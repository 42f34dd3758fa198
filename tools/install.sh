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
#   its menu entry, icon and manual pages under ~/.local/share (or $XDG_DATA_HOME) or PREFIX/share:
#               applications/korvend-drums.desktop, icons/hicolor/*/apps/korvend-drums.*,
#               man/man1/korvend-drums.1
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
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "install: unknown option $1" >&2; exit 2 ;;
    *) prefix=$(realpath -m "$1"); shift ;;
  esac
done

if [ -n "$prefix" ]; then
  vst3_dir="$prefix/lib/vst3" lv2_dir="$prefix/lib/lv2" bin_dir="$prefix/bin" lib_dir="$prefix/lib/korvend-drums"
  share_dir="$prefix/share"
else
  vst3_dir="$HOME/.vst3" lv2_dir="$HOME/.lv2" bin_dir="$HOME/.local/bin" lib_dir="$HOME/.local/lib/korvend-drums"
  share_dir="${XDG_DATA_HOME:-$HOME/.local/share}"
fi
vst3="$vst3_dir/Korvend Drums.vst3" lv2="$lv2_dir/Korvend Drums.lv2" command="$bin_dir/korvend-drums"
# The menu entry, the icon (scalable, and drawn at two sizes) and the manual pages: the files the
# package puts under /usr/share, from docs/package of this tree.
package_files="$root/docs/package"
desktop="$share_dir/applications/korvend-drums.desktop"
icons=("scalable/apps/korvend-drums.svg:korvend-drums.svg"
       "48x48/apps/korvend-drums.png:korvend-drums-48.png"
       "256x256/apps/korvend-drums.png:korvend-drums-256.png")
man_pages=(korvend-drums.1)

if [ $uninstall -eq 1 ]; then
  rm -rf "$vst3" "$lv2" "$lib_dir"
  [ -L "$command" ] && rm -f "$command"
  rm -f "$desktop"
  for icon in "${icons[@]}"; do rm -f "$share_dir/icons/hicolor/${icon%%:*}"; done
  for page in "${man_pages[@]}"; do rm -f "$share_dir/man/man1/$page"; done
  echo "install: removed Korvend Drums from $vst3_dir, $lv2_dir, $bin_dir and $share_dir"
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
  # The menu entry runs the command by its full path: ~/.local/bin is not on every desktop's PATH.
  # Exec takes it quoted (with ", `, $ and \ escaped inside the quotes), TryExec as it is; both
  # escaped once more for sed.
  for_sed() { sed 's/[\\|&]/\\&/g' <<<"$1"; }
  quoted=$(sed 's/[\\"`$]/\\&/g' <<<"$command")
  mkdir -p "$(dirname "$desktop")"
  sed -e "s|^Exec=.*|Exec=\"$(for_sed "$quoted")\"|" -e "s|^TryExec=.*|TryExec=$(for_sed "$command")|" \
    "$package_files/korvend-drums.desktop" >"$desktop.installing"
  mv "$desktop.installing" "$desktop"
  echo "install: $desktop"
  for icon in "${icons[@]}"; do
    mkdir -p "$(dirname "$share_dir/icons/hicolor/${icon%%:*}")"
    cp "$package_files/${icon#*:}" "$share_dir/icons/hicolor/${icon%%:*}"
  done
  mkdir -p "$share_dir/man/man1"
  for page in "${man_pages[@]}"; do cp "$package_files/$page" "$share_dir/man/man1/$page"; done
  installed=$((installed + 1))
  case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "install: note: $bin_dir is not on your PATH" ;;
  esac
fi
[ $installed -gt 0 ] || { echo "install: nothing to install in $artefacts" >&2; exit 1; }
