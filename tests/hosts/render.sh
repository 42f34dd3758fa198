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
# Hostile MIDI files, byte by byte. Each is refused at once with exit status 1.
smf() { printf 'MThd\0\0\0\6\0\0\0\1'"$1"; } # format 0, one track, then the division
mkdir -p "$work/midi"
# a tempo of 16.8 s a quarter at one tick a quarter: the note comes 4.7 hours in (38 bytes)
{ smf '\0\1'; printf 'MTrk\0\0\0\20\0\377\121\3\377\377\377\207\150\220\60\144\0\377\57\0'; } >"$work/midi/hours.mid"
[ "$(wc -c <"$work/midi/hours.mid")" -eq 38 ] || fail "the 4.7-hour file is not 38 bytes"
{ smf '\0\0'; printf 'MTrk\0\0\0\4\0\220\60\144'; } >"$work/midi/zerodiv.mid"
{ smf '\1\340'; printf 'MTrk\0\0\3\350\0\220\60\144'; } >"$work/midi/truncated.mid"
{ smf '\1\340'; printf 'MTrk\377\377\377\377\0\220\60\144'; } >"$work/midi/hugelength.mid"
{ smf '\1\340'; printf 'MTrk\0\0\0\6\0\100\100\0\220\60'; } >"$work/midi/running.mid"
{ smf '\1\340'; printf 'MTrk\0\0\0\6\0\220\60\220\60\144'; } >"$work/midi/cutshort.mid"
{ smf '\1\340'; printf 'MTrk\0\0\0\10\377\377\377\377\177\220\60\144'; } >"$work/midi/longdelta.mid"
{ smf '\1\340'; printf 'MTrk\0\0\0\5\0\360\377\377\177'; } >"$work/midi/sysex.mid"
{ smf '\234\0'; printf 'MTrk\0\0\0\4\0\220\60\144'; } >"$work/midi/smpte.mid"
{ smf '\1\340'; printf 'MTrk\0\0\0\4\0\361\0\0'; } >"$work/midi/system.mid"
printf 'MThd\0\0' >"$work/midi/header.mid"
: >"$work/midi/empty.mid"
{ smf '\1\340'; } >"$work/midi/notrack.mid"
{ smf '\1\340'; printf 'MTrk\0\0\0\4\0\377\57\0'; } >"$work/midi/silent.mid"
{ smf '\1\340'; head -c $((9 << 20)) /dev/zero; } >"$work/midi/huge.mid"
bad+=(
  "4.7 hours in 38 bytes|--midi $work/midi/hours.mid|plays at most 60 minutes"
  "zero division|--midi $work/midi/zerodiv.mid|time division is zero"
  "truncated track|--midi $work/midi/truncated.mid|truncated"
  "track length of 4 GB|--midi $work/midi/hugelength.mid|truncated"
  "running status with no status|--midi $work/midi/running.mid|no status before it"
  "message cut short|--midi $work/midi/cutshort.mid|cut short"
  "delta time of five bytes|--midi $work/midi/longdelta.mid|longer than four bytes"
  "system exclusive past the end|--midi $work/midi/sysex.mid|past the end"
  "SMPTE rate of 100 frames|--midi $work/midi/smpte.mid|SMPTE"
  "system message in a file|--midi $work/midi/system.mid|system message"
  "truncated header|--midi $work/midi/header.mid|truncated"
  "empty file|--midi $work/midi/empty.mid|not a Standard MIDI File"
  "header without tracks|--midi $work/midi/notrack.mid|no track"
  "track without events|--midi $work/midi/silent.mid|no MIDI events"
  "9 MB file|--midi $work/midi/huge.mid|larger than 8 MB"
)
mkdir -p "$work/bad"
for c in "${bad[@]}"; do
  IFS='|' read -r name args words <<<"$c"
  rm -f "$work/bad/"*
  # shellcheck disable=SC2086
  "$render" $args --out "$work/bad/out.wav" >"$work/bad/stdout" 2>"$work/bad/stderr"
  rc=$?
  [ $rc -ne 0 ] || fail "$name: exit 0"
  case "$args" in --midi*) [ $rc -eq 1 ] || fail "$name: exit status $rc, not 1" ;; esac
  grep -qF -- "$words" "$work/bad/stderr" || fail "$name: message lacks '$words': $(cat "$work/bad/stderr")"
  left=$(ls -A "$work/bad" | grep -v -e '^stdout$' -e '^stderr$')
  [ -z "$left" ] || fail "$name: left a file: $left"
done
"$render" --out "$work/no/such/folder/out.wav" >/dev/null 2>"$work/bad/stderr" && fail "missing folder: exit 0"
grep -q "folder does not exist" "$work/bad/stderr" || fail "missing folder: $(cat "$work/bad/stderr")"

# --help and -h: the usage on stdout, exit status 0, no file; an unknown option: the usage on
# stderr, exit status 2.
mkdir -p "$work/help"
for h in --help -h; do
  (cd "$work/help" && "$render" $h >stdout 2>stderr)
  rc=$?
  [ $rc -eq 0 ] || fail "$h: exit status $rc"
  grep -q '^usage: korvend-render' "$work/help/stdout" || fail "$h: no usage on stdout"
  [ ! -s "$work/help/stderr" ] || fail "$h: wrote to stderr: $(cat "$work/help/stderr")"
  left=$(ls -A "$work/help" | grep -v -e '^stdout$' -e '^stderr$')
  [ -z "$left" ] || fail "$h: left a file: $left"
  rm -f "$work/help/"*
done
(cd "$work/help" && "$render" --loud >stdout 2>stderr)
rc=$?
[ $rc -eq 2 ] || fail "unknown option: exit status $rc, not 2"
grep -q 'usage: korvend-render' "$work/help/stderr" || fail "unknown option: no usage on stderr"

# The tail: without --tail the render runs until the sound has died, a 72-inch drum in a 5 s hall
# included; with --tail it is exactly that long after the last event.
"$check" midi "$work/one.mid" --note 48 --count 1 --every 1 || fail "cannot write the one-hit MIDI file"
printf '{"cfg":{"body":"great","skin":"cowhide","beater":"felt","size":72},"params":{"room":1},"roomSize":5}' >"$work/big.json"
if "$render" --midi "$work/one.mid" --snapshot "$work/big.json" --out "$work/big.wav" >"$work/big.log" 2>&1; then
  "$check" check "$work/big.wav" --min-peak 0.02 --min-seconds 5.5 --end-below -75 || fail "the big drum's ring was cut"
else
  fail "the big drum did not render: $(cat "$work/big.log")"
fi
# A lone stroke after two silent seconds is played out too.
printf '{"cfg":{"body":"frame","skin":"goat","beater":"stick","size":18},"params":{"room":0}}' >"$work/dry.json"
{ printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\15\217\0\220\60\144\0\200\60\0\0\377\57\0'; } >"$work/late.mid"
if "$render" --midi "$work/late.mid" --snapshot "$work/dry.json" --out "$work/late.wav" >"$work/late.log" 2>&1; then
  "$check" check "$work/late.wav" --min-peak 0.02 --min-seconds 2.3 --end-below -75 || fail "the late stroke was cut"
else
  fail "the late stroke did not render: $(cat "$work/late.log")"
fi
samplesOf() { sed -n 's/.*wrote .*: [0-9.]* s (\([0-9]*\) samples).*/\1/p' "$1"; }
if "$render" --midi "$work/one.mid" --tail 0.5 --out "$work/short.wav" >"$work/short.log" 2>&1 &&
  "$render" --midi "$work/one.mid" --tail 1.5 --out "$work/long.wav" >"$work/long.log" 2>&1; then
  [ $(($(samplesOf "$work/long.log") - $(samplesOf "$work/short.log"))) -eq 48000 ] ||
    fail "--tail 0.5 and 1.5 differ by other than a second: $(cat "$work/short.log" "$work/long.log")"
else
  fail "--tail did not render: $(cat "$work/short.log" "$work/long.log")"
fi

# A render over an existing file replaces it only when it succeeds.
printf 'keep me' >"$work/bad/out.wav"
"$render" --snapshot "$work/broken.json" --out "$work/bad/out.wav" >/dev/null 2>&1
[ "$(cat "$work/bad/out.wav")" = "keep me" ] || fail "a failed render touched the existing output"

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "renderer: all cases passed"
