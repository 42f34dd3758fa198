#!/usr/bin/env bash
# The LV2 bundle as LV2's own tools see it: its Turtle parses (sordi), validates against LV2's
# vocabularies without a single error (sord_validate), names the plug-in by an absolute URI,
# carries a release version where lilv reads it, and lilv finds it as an instrument with a MIDI
# input, a stereo output, a latency port, its editor and its presets (lv2ls, lv2info). Then the
# build's correction of JUCE's description (plugin/lv2_metadata.cmake) on a bundle as JUCE writes it
# with thirteen presets, two parameters and an editor of fixed size: it validates too, and lilv
# keeps the newer of two installed versions.
#
#   lv2.sh LV2_BINARY VERSION FIXUP FIXTURE WORKDIR
#
# LV2_BINARY is the plug-in's shared object inside the bundle, as CMake knows it; VERSION the
# project's (x.y.z); FIXUP the correction script; FIXTURE a folder of .ttl files as JUCE's helper
# writes them.
set -uo pipefail
bundle=$(dirname "$(realpath "$1")") version=$2 fixup=$3 fixture=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
uri=https://halvane.example/plugins/korvend-drums
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no manifest.ttl in $bundle" >&2; exit 1; }
LV2_PATH=$(bash "$here/lv2_path.sh" "$work" "$(dirname "$bundle")") || exit 1
export LV2_PATH
vocab="$work/lv2-vocabulary"

# The triples of a Turtle file, relative URIs resolved against the file itself.
triples() { sordi "$1" "file://$(sed 's/ /%20/g' <<<"$1")" 2>"$work/sordi.log"; }

# Errors sord_validate finds in the given bundle's Turtle read with LV2's vocabularies: none.
validate() {
  local name=$1 dir=$2
  if ! sord_validate "$vocab"/*/*.ttl "$dir"/*.ttl >"$work/$name.validate.log" 2>&1; then
    fail "sord_validate finds errors in $name:
$(cat "$work/$name.validate.log")"
  fi
  grep -q "Found 0 errors" "$work/$name.validate.log" || fail "sord_validate on $name: $(cat "$work/$name.validate.log")"
}

# LV2 takes a zero or odd minor or micro version for a development build; a release x.y.z is
# written as minor 1000 x + 2 y, micro 2 z, in manifest.ttl (where lilv compares copies).
IFS=. read -r major minor patch <<<"$version"
lv2Minor=$((1000 * major + 2 * minor)) lv2Micro=$((2 * patch))
versionOf() { # manifest.ttl -> "minor micro"
  local t
  t=$(triples "$1")
  printf '%s %s\n' "$(sed -n "s|^<$uri> <http://lv2plug.in/ns/lv2core#minorVersion> \"\([0-9]*\)\".*|\1|p" <<<"$t")" \
    "$(sed -n "s|^<$uri> <http://lv2plug.in/ns/lv2core#microVersion> \"\([0-9]*\)\".*|\1|p" <<<"$t")"
}

# --- the built bundle ---------------------------------------------------------------------------
for ttl in "$bundle"/*.ttl; do
  triples "$ttl" >/dev/null || fail "$(basename "$ttl") does not parse: $(cat "$work/sordi.log")"
  [ -s "$work/sordi.log" ] && fail "$(basename "$ttl"): $(cat "$work/sordi.log")"
done

# A relative subject would resolve against the file's own location: the plug-in must be named by
# the absolute URI, or hosts that save it in sessions see a different plug-in on every machine.
subjects=$(triples "$bundle/manifest.ttl" |
  grep ' <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Plugin> ' | cut -d' ' -f1)
[ "$subjects" = "<$uri>" ] || fail "the manifest names the plug-in '$subjects', expected <$uri>"

validate bundle "$bundle"

[ "$(versionOf "$bundle/manifest.ttl")" = "$lv2Minor $lv2Micro" ] ||
  fail "manifest.ttl gives the version '$(versionOf "$bundle/manifest.ttl")', expected '$lv2Minor $lv2Micro' for $version"
if triples "$bundle/dsp.ttl" | grep 'lv2core#m[a-z]*Version>' >/dev/null; then
  fail "dsp.ttl gives a version of its own: $(triples "$bundle/dsp.ttl" | grep 'Version>')"
fi
# (grep reads the whole list: one that stops at the first match would cut sordi's pipe short.)
triples "$bundle/dsp.ttl" | grep -F "<http://usefulinc.com/ns/doap#revision> \"$version\"" >/dev/null ||
  fail "dsp.ttl does not name the release $version"

# lilv, as every LV2 host links it.
lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri"
info=$(lv2info "$uri" 2>&1) || fail "lv2info failed: $info"
grep -qi "warning\|error" <<<"$info" && fail "lv2info warns: $(grep -i 'warning\|error' <<<"$info")"
grep -q "Name: *Korvend Drums" <<<"$info" || fail "lv2info: no name 'Korvend Drums'"
grep -q "Class: *Instrument Plugin" <<<"$info" || fail "lv2info: not an instrument"
grep -q "Has latency: *yes" <<<"$info" || fail "lv2info: reports no latency"
grep -qF "Bundle:            file://$(sed 's/ /%20/g' <<<"$bundle")/" <<<"$info" ||
  fail "lilv read the plug-in from elsewhere than the build: $(grep 'Bundle:' <<<"$info" | head -1)"
grep -q "Class: *http://lv2plug.in/ns/extensions/ui#X11UI" <<<"$info" || fail "lv2info: no X11 editor"
grep -q "Extension Data: *http://lv2plug.in/ns/ext/state#interface" <<<"$info" || fail "lv2info: no state interface"
# The maintainer's address is a mailto: URI; a bare address would resolve against the bundle's
# own file URL.
grep -q "Author Email: *mailto:plugins@halvane.example$" <<<"$info" ||
  fail "lv2info: the author's address is not a mailto: URI: $(grep 'Author Email' <<<"$info")"
# ports: two audio outputs and one atom input (the MIDI input)
ports=$(awk '/^\tPort [0-9]+:/{if (t != "") print t; t=""} /#(AudioPort|AtomPort|InputPort|OutputPort|ControlPort)/{sub(/.*#/, ""); t = t " " $0} END{if (t != "") print t}' <<<"$info")
audioOut=$(grep -c "AudioPort" <<<"$(grep OutputPort <<<"$ports")")
atomIn=$(grep -c "AtomPort" <<<"$(grep InputPort <<<"$ports")")
audioIn=$(grep -c "AudioPort" <<<"$(grep InputPort <<<"$ports")")
[ "$audioOut" -eq 2 ] || fail "expected 2 audio outputs, found $audioOut"
[ "$audioIn" -eq 0 ] || fail "expected no audio input, found $audioIn"
[ "$atomIn" -ge 1 ] || fail "no atom (MIDI) input port"
# Every preset has a label (lilv lists a preset without one by its URI).
presets=$(awk '/^\tPresets:/{p=1; next} p && /^\t[A-Z]/{p=0} p && NF {sub(/^[ \t]+/, ""); print}' <<<"$info")
[ -n "$presets" ] || fail "lv2info lists no presets"
grep -q "^https\?:" <<<"$presets" && fail "a preset has no label: $presets"

# --- the correction on what JUCE writes with more presets, parameters and a fixed-size editor -----
fixupOn() { # dir version
  cmake -DBUNDLE="$1" -DURI="$uri" -DVERSION="$2" -DLICENSE=https://spdx.org/licenses/GPL-3.0-or-later \
    -P "$fixup" >"$work/fixup.log" 2>&1 || fail "the correction failed on $1: $(cat "$work/fixup.log")"
}
lists() { # ttl predicate: the objects of that predicate, one a line
  triples "$1" | awk -v p="<$2>" '$2 == p { print $3 }'
}
juce="$work/juce/Korvend Drums.lv2"
mkdir -p "$juce" && cp "$fixture"/*.ttl "$juce/"
# Before: the errors JUCE's own description has, so that this part shows what it mends.
sord_validate "$vocab"/*/*.ttl "$juce"/*.ttl >"$work/juce-before.log" 2>&1
grep -q "Found 0 errors" "$work/juce-before.log" && fail "the fixture as JUCE writes it already validates"
fixupOn "$juce" "$version"
validate "JUCE's description with 13 presets, corrected" "$juce"
ext=$(lists "$juce/ui.ttl" http://lv2plug.in/ns/lv2core#extensionData)
opt=$(lists "$juce/ui.ttl" http://lv2plug.in/ns/lv2core#optionalFeature)
grep -q "noUserResize" <<<"$ext" && fail "ui:noUserResize is still extension data"
grep -q "options#interface" <<<"$opt" && fail "opts:interface is still an optional feature"
grep -q "options#interface" <<<"$ext" || fail "opts:interface is no longer extension data"
# An editor of fixed size keeps saying so: noUserResize is a feature.
grep -q "noUserResize" <<<"$opt" || fail "the fixed-size editor lost ui:noUserResize among its features"
for kept in idleInterface "extensions/ui#resize"; do
  grep -q "$kept" <<<"$ext" || fail "the extension data lost $kept: $ext"
done
cp -R "$juce" "$work/once" && fixupOn "$juce" "$version"
diff -r "$work/once" "$juce" >/dev/null || fail "a second correction changed the bundle: $(diff -r "$work/once" "$juce")"
fixtureInfo=$(LV2_PATH="$work/juce:$vocab" lv2info "$uri" 2>&1)
count=$(awk '/^\tPresets:/{p=1; next} p && /^\t[A-Z]/{p=0} p && NF' <<<"$fixtureInfo" | grep -vc "^[ \t]*https\?:")
[ "$count" -eq 13 ] || fail "lilv lists $count labelled presets of 13 in the corrected fixture"

# Two installed versions: lilv keeps the newer one whichever comes first on the path.
older="$work/older/Korvend Drums.lv2"
mkdir -p "$older" && cp "$fixture"/*.ttl "$older/"
# (A release of the previous major version: the correction's version grows across majors too.)
[ "$major" -ge 1 ] || { echo "FAIL: version $version has no previous major version to compare with" >&2; exit 1; }
fixupOn "$older" "$((major - 1)).2.0"
for order in "$work/older:$work/juce" "$work/juce:$work/older"; do
  picked=$(LV2_PATH="$order:$vocab" lv2info "$uri" 2>/dev/null | sed -n 's/^\tBundle: *//p' | head -1)
  [[ "$picked" == *"/juce/Korvend%20Drums.lv2/" ]] || fail "with $order lilv takes $picked, not the newer copy"
done

if [ $failures -ne 0 ]; then exit 1; fi
echo "lv2: $bundle validates (no errors), carries release version $lv2Minor.$lv2Micro for $version, and lilv sees the instrument"
