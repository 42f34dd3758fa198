#!/usr/bin/env bash
# An LV2_PATH of a test's own: the folders of plug-in bundles it names, then a folder of links to
# LV2's own vocabulary bundles (Debian's lv2-dev), made under WORKDIR. Hosts and lilv's tools
# need the vocabularies to know LV2's classes, ports and extensions; they must not see anything
# else under /usr/lib/lv2, where an installed copy of this plug-in would stand beside the build's.
#
#   lv2_path.sh WORKDIR [BUNDLE_FOLDER...]     prints the LV2_PATH
#
# The folder of vocabularies is WORKDIR/lv2-vocabulary; sord_validate reads its *.lv2/*.ttl.
set -uo pipefail
work=$1
shift
system=/usr/lib/lv2
vocab=(atom buf-size core data-access dynmanifest event instance-access log midi morph options
       parameters patch port-groups port-props presets resize-port schemas state time ui units
       uri-map urid worker)

dir="$work/lv2-vocabulary"
rm -rf "$dir" && mkdir -p "$dir" || { echo "lv2_path: cannot make $dir" >&2; exit 1; }
for name in "${vocab[@]}"; do
  if [ ! -f "$system/$name.lv2/manifest.ttl" ]; then
    echo "lv2_path: LV2's vocabulary $system/$name.lv2 is missing (package lv2-dev)" >&2
    exit 1
  fi
  ln -s "$system/$name.lv2" "$dir/$name.lv2"
done

path=""
for folder in "$@"; do path+="$(realpath "$folder"):"; done
echo "$path$dir"
