#!/usr/bin/env bash
# Renders that must not change when code is only moved or renamed: the built-in groove and one
# stroke sequence per factory preset, through the whole processor chain at 48 kHz in 32-bit float,
# compared bit for bit with the fingerprints in fixtures/golden.sha256. The room send is 0 here:
# the hall's FFTs may round differently on another processor, the dry chain (engine, trim,
# limiter) may not.
#
#   golden.sh KORVEND_RENDER PAGE_HTML WORKDIR [--write FILE]
#
# --write FILE records the current renders as the new fingerprints (after a deliberate change of
# the sound; say so in the commit).
set -uo pipefail
render=$1 page=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
expected="$here/fixtures/golden.sha256"
write=""
[ "${4:-}" = "--write" ] && write=${5:-$expected}
rm -rf "$work" && mkdir -p "$work"

# One snapshot per factory preset, as the page loads it (its parameters with the preset's own on
# top), and a MIDI file with every stroke kind at three velocities.
node --input-type=module - "$page" "$work" <<'JS' || { echo "FAIL: cannot read the presets" >&2; exit 1; }
import fs from 'node:fs';
import path from 'node:path';
const [page, work] = process.argv.slice(2);
const html = fs.readFileSync(page, 'utf8');
const m = /var PRESETS = (\[[\s\S]*?\n\]);/.exec(html);
if (!m) throw new Error('no PRESETS in ' + page);
const presets = new Function('return ' + m[1])();
const base = { pos: 0.15, tension: 0, bend: 0, damp: 0.15, press: 0, glide: 0.5, heelToe: 45, crack: 0.5,
    snare: 0, rollRate: 14, flamMs: 28, choke: 0, headLevel: 0.9, boomLevel: 0.9, shellLevel: 0.6,
    snareLevel: 0.7, air: 0.3, master: 1 };
presets.forEach((p, i) =>
{
    const cfg = Object.assign({ body: 'great', skin: 'cowhide', surface: 'oak', beater: 'stick', size: 36 }, p.c);
    const params = Object.assign({}, base, p.s, { room: 0 });
    fs.writeFileSync(path.join(work, `preset-${String(i).padStart(2, '0')}.json`),
        JSON.stringify({ name: p.name, cfg, params, roomSize: 2.6 }));
});
// Notes 36..47 (every stroke kind) at velocities 40, 90 and 127, half a second apart; the held
// strokes (roll, choke) last 0.4 s.
const ev = [];
let now = 0, t = 0;
const vlq = (n) => { const b = [n & 0x7f]; while ((n >>= 7) > 0) b.unshift((n & 0x7f) | 0x80); return b; };
const notes = [];
for (const vel of [40, 90, 127])
    for (let note = 36; note < 48; ++note) { notes.push([t, 0x90, note, vel], [t + 384, 0x80, note, 0]); t += 480; }
notes.sort((a, b) => a[0] - b[0]);
for (const [at, s, n, v] of notes) { ev.push(...vlq(at - now), s, n, v); now = at; }
ev.push(0, 0xff, 0x2f, 0);
const len = ev.length;
fs.writeFileSync(path.join(work, 'strokes.mid'), Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xc0,
    0x4d, 0x54, 0x72, 0x6b, len >>> 24, (len >>> 16) & 255, (len >>> 8) & 255, len & 255, ...ev]));
JS

dry='{"cfg":{"body":"great","skin":"cowhide","surface":"oak","beater":"stick","size":36},"params":{"crack":0.6,"room":0}}'
printf '%s' "$dry" >"$work/default.json"
"$render" --snapshot "$work/default.json" --bits 32 --tail 3 --out "$work/groove.wav" >/dev/null ||
  { echo "FAIL: korvend-render could not render the groove" >&2; exit 1; }
for snap in "$work"/preset-*.json; do
  "$render" --midi "$work/strokes.mid" --snapshot "$snap" --bits 32 --tail 3 --out "${snap%.json}.wav" >/dev/null ||
    { echo "FAIL: korvend-render could not render $(basename "$snap")" >&2; exit 1; }
done

(cd "$work" && sha256sum groove.wav preset-*.wav) >"$work/actual.sha256"
if [ -n "$write" ]; then
  cp "$work/actual.sha256" "$write"
  echo "golden: wrote $(wc -l <"$write") fingerprints to $write"
  exit 0
fi
if ! diff -u "$expected" "$work/actual.sha256" >"$work/diff.txt"; then
  echo "FAIL: the renders differ from the recorded ones:" >&2
  cat "$work/diff.txt" >&2
  exit 1
fi
echo "golden: $(wc -l <"$expected") renders are bit for bit the recorded ones"
