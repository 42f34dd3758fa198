#!/usr/bin/env bash
# The LV2 bundle as LV2's own tools see it: its Turtle parses (sordi), validates against the
# installed LV2 schemas (lv2_validate), names the plug-in by an absolute URI, and lilv finds it
# as an instrument with a MIDI input, a stereo output and a latency port (lv2ls, lv2info).
#
#   lv2.sh LV2_BINARY
#
# LV2_BINARY is the plug-in's shared object inside the bundle, as CMake knows it.
set -uo pipefail
bundle=$(dirname "$(realpath "$1")")
uri=https://halvane.example/plugins/korvend-drums
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no manifest.ttl in $bundle" >&2; exit 1; }
ttls=("$bundle"/*.ttl)

for ttl in "${ttls[@]}"; do
  sordi "$ttl" >/dev/null 2>"$bundle.sordi.log" || fail "$(basename "$ttl") does not parse: $(cat "$bundle.sordi.log")"
done
rm -f "$bundle.sordi.log"

# A relative subject would resolve against the file's own location: the plug-in must be named by
# the absolute URI, or hosts that save it in sessions see a different plug-in on every machine.
subjects=$(sordi "$bundle/manifest.ttl" 2>/dev/null |
  grep ' <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Plugin> ' | cut -d' ' -f1)
[ "$subjects" = "<$uri>" ] || fail "the manifest names the plug-in '$subjects', expected <$uri>"

# lv2_validate: everything must pass apart from what Debian's JUCE 7.0.5 writes into every
# plug-in's Turtle and no setting changes: doap:maintainer and doap:release on the plug-in
# (doap's own schema is not installed to place lv2:Plugin in doap:Project), and the undeclared
# ":Program" property of the generated program preset.
lv2_validate "${ttls[@]}" >"$bundle.validate.log" 2>&1
unexpected=$(awk -v uri="$uri" '
  function judge() {
    if (msg == "") return
    sig = msg "|" second
    ok = 0
    if (msg == "Subject not in domain <http://usefulinc.com/ns/doap#Project>" &&
        (second == "http://usefulinc.com/ns/doap#maintainer" || second == "http://usefulinc.com/ns/doap#release")) ok = 1
    if (msg == "Use of undefined property" && second == uri ":Program") ok = 1
    if (msg == "Property <" uri ":Program> has no label" && second == uri ":Program") ok = 1
    if (!ok) print sig
    msg = ""
  }
  /^error: / { judge(); msg = substr($0, 8); n = 0; second = ""; next }
  /^[ \t]+/ { if (msg != "") { n++; if (n == 2) { second = $0; sub(/^[ \t]+/, "", second) } } next }
  { judge() }
  END { judge() }
' "$bundle.validate.log")
[ -z "$unexpected" ] || fail "lv2_validate: $unexpected
$(cat "$bundle.validate.log")"
rm -f "$bundle.validate.log"

# lilv, as every LV2 host links it.
export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"
lv2ls | grep -qxF "$uri" || fail "lv2ls does not list $uri"
info=$(lv2info "$uri" 2>&1) || fail "lv2info failed: $info"
grep -q "Name: *Korvend Drums" <<<"$info" || fail "lv2info: no name 'Korvend Drums'"
grep -q "Class: *Instrument Plugin" <<<"$info" || fail "lv2info: not an instrument"
grep -q "Has latency: *yes" <<<"$info" || fail "lv2info: reports no latency"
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

if [ $failures -ne 0 ]; then exit 1; fi
echo "lv2: $bundle validates and lilv sees the instrument"
