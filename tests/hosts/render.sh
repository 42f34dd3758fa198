#!/usr/bin/env bash
# The renderer end to end: the groove and MIDI files through the real processor, every way of
# choosing the sound, and its refusals of bad input (clear message, non-zero exit, no file).
#
#   render.sh KORVEND_RENDER KORVEND_WAVCHECK FIXTURES WORKDIR
set -uo pipefail
render=$1 check=$2 fixtures=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The default drum's fundamental: 2400 Hz inches / 36 inches.
f0_default=66.667

# --- the built-in groove: every stroke kind, audible, finite and under the limiter's ceiling
if "$render" --out "$work/demo.wav" >"$work/demo.log" 2>&1; then
  "$check" check "$work/demo.wav" --min-peak 0.05 || fail "the groove renders silent, clipped or too loud"
  grep -q "integrated loudness -[0-9.]* LUFS" "$work/demo.log" || fail "no loudness read-out: $(cat "$work/demo.log")"
else
  fail "the groove did not render: $(cat "$work/demo.log")"
fi

# --- the groove saved as a MIDI file (its own tempo of 100 bpm, not the file default of 120) plays
# back as long and as loud as the built-in one
lengthOf() { sed -n 's/.*wrote .*: \([0-9.]* s ([0-9]* samples)\).*/\1/p' "$1"; }
loudnessOf() { sed -n 's/.*integrated loudness \(-[0-9.]*\) LUFS.*/\1/p' "$1"; }
if "$render" --save-groove "$work/groove.mid" >/dev/null 2>"$work/groove.err" &&
  "$render" --midi "$work/groove.mid" --out "$work/groove.wav" >"$work/groove.log" 2>&1; then
  [ "$(lengthOf "$work/groove.log")" = "$(lengthOf "$work/demo.log")" ] ||
    fail "the saved groove lasts $(lengthOf "$work/groove.log"), the built-in one $(lengthOf "$work/demo.log")"
  awk -v a="$(loudnessOf "$work/groove.log")" -v b="$(loudnessOf "$work/demo.log")" \
    'BEGIN { d = a - b; exit !(a != "" && b != "" && d < 0.3 && d > -0.3) }' ||
    fail "the saved groove plays at $(loudnessOf "$work/groove.log") LUFS, the built-in one at $(loudnessOf "$work/demo.log")"
else
  fail "the saved groove did not play: $(cat "$work/groove.err" "$work/groove.log" 2>/dev/null)"
fi

# --- MIDI files and sounds, each judged by the pitch the drum should have
"$check" midi "$work/hits.mid" --note 48 --count 3 --every 1.2 || fail "cannot write the test MIDI file"
printf '{"cfg":{"body":"frame","skin":"goat","beater":"hand","size":18},"params":{"room":0.1}}' >"$work/frame18.json"
# a saved host state: "HV1", the snapshot text, the page flag
{ printf 'HV1\0'; printf '{"cfg":{"body":"war","size":30},"params":{"tension":12}}'; printf '\0\1'; } >"$work/war30.state"

# Renders the test strokes with the given arguments and checks the drum's fundamental.
i=0
pitched() {
  local name=$1 f0=$2
  shift 2
  i=$((i + 1))
  local out="$work/case$i.wav"
  if ! "$render" --midi "$work/hits.mid" "$@" --out "$out" >"$work/case$i.log" 2>&1; then
    fail "$name: $(cat "$work/case$i.log")"
    return
  fi
  "$check" check "$out" --min-peak 0.02 --f0 "$f0" --tol 0.04 || fail "$name: not the expected drum"
}
pitched "default drum, stereo" "$f0_default"
pitched "default drum, mono at 44.1 kHz in odd blocks, float" "$f0_default" --mono --rate 44100 --block 100 --bits 32
pitched "snapshot: an 18-inch frame drum" 133.333 --snapshot "$work/frame18.json"
pitched "host state: a 30-inch war drum tuned an octave up" 160 --state "$work/war30.state"
pitched "saved sound: a 24-inch frame drum" 100 --sounds "$fixtures/korvend-sounds.json" --sound "Tight frame"

# --- bad input: a clear message, a non-zero exit and nothing under the output name
printf 'not a MIDI file' >"$work/text.mid"
printf '{"cfg": {"body": "great",' >"$work/broken.json"
printf '[1, 2, 3]' >"$work/array.json"
printf 'HV2\0{}\0\0' >"$work/other.state"
printf '{"korvend": 1}' >"$work/nosounds.json"
# name | arguments | words the message must contain
bad=(
  "missing MIDI file|--midi $work/absent.mid|cannot read"
  "text as MIDI|--midi $work/text.mid|not a Standard MIDI File"
  "unparsable snapshot|--snapshot $work/broken.json|not valid JSON"
  "snapshot that is not an object|--snapshot $work/array.json|not a snapshot"
  "missing snapshot|--snapshot $work/absent.json|cannot read"
  "state of another version|--state $work/other.state|no \"HV1\" header"
  "unknown sound name|--sounds $fixtures/korvend-sounds.json --sound Nowhere|no sound named \"Nowhere\""
  "export without sounds|--sounds $work/nosounds.json --sound X|holds no saved sounds"
  "sound without a file|--sound X|go together"
  "two sources|--snapshot $work/frame18.json --state $work/war30.state|one of"
  "sample rate of zero|--rate 0|bad value for --rate"
  "unknown option|--loud|unknown option"
)
mkdir -p "$work/bad"
for c in "${bad[@]}"; do
  IFS='|' read -r name args words <<<"$c"
  rm -f "$work/bad/"*
  # shellcheck disable=SC2086
  "$render" $args --out "$work/bad/out.wav" >"$work/bad/stdout" 2>"$work/bad/stderr"
  rc=$?
  [ $rc -ne 0 ] || fail "$name: exit 0"
  grep -qF -- "$words" "$work/bad/stderr" || fail "$name: message lacks '$words': $(cat "$work/bad/stderr")"
  left=$(ls -A "$work/bad" | grep -v -e '^stdout$' -e '^stderr$')
  [ -z "$left" ] || fail "$name: left a file: $left"
done
"$render" --out "$work/no/such/folder/out.wav" >/dev/null 2>"$work/bad/stderr" && fail "missing folder: exit 0"
grep -q "folder does not exist" "$work/bad/stderr" || fail "missing folder: $(cat "$work/bad/stderr")"

# A render over an existing file replaces it only when it succeeds.
printf 'keep me' >"$work/bad/out.wav"
"$render" --snapshot "$work/broken.json" --out "$work/bad/out.wav" >/dev/null 2>&1
[ "$(cat "$work/bad/out.wav")" = "keep me" ] || fail "a failed render touched the existing output"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "renderer: all cases passed"
