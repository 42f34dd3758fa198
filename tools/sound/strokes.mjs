// Spectrograms of strokes that show how the drum plays from stroke to stroke: the same stroke
// repeated, velocity from soft to hard on stick and felt, a hard centre stroke's glide against a
// roll, and rim shots. Rendered by korvend-render (room off, volume 0.1, 32-bit float) and drawn
// by sox into PNG files in the build tree.
//
//   node tools/sound/strokes.mjs [--build DIR] [--out DIR] [--render PATH]
//
// --out defaults to DIR/sound; --render to DIR/tools/render/korvend-render (another build's
// renderer draws the same pictures of that build, for a before and after).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { midiFile } from './midi.mjs';
import { factoryPresets, presetSnapshot } from './factory.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
let build = path.join(repo, 'build');
let out = null, render = null;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i)
{
    const a = args[i];
    if (a === '--build' && i + 1 < args.length) build = path.resolve(args[++i]);
    else if (a === '--out' && i + 1 < args.length) out = path.resolve(args[++i]);
    else if (a === '--render' && i + 1 < args.length) render = path.resolve(args[++i]);
    else { process.stderr.write(`spectrograms: unknown option ${a}\n`); process.exit(2); }
}
render = render || path.join(build, 'tools', 'render', 'korvend-render');
out = out || path.join(build, 'sound');
if (!fs.existsSync(render)) { process.stderr.write(`spectrograms: no ${render}; build first\n`); process.exit(1); }
fs.mkdirSync(out, { recursive: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-sound-'));

// The sounds are the page's presets as it holds them.
const PRESETS = factoryPresets(repo);
const GREAT = presetSnapshot(PRESETS, 'Great Drum');
const SOFT = presetSnapshot(PRESETS, 'Soft Great Drum');
const SHAMAN = presetSnapshot(PRESETS, 'Shaman Drum');
// Notes of the MIDI map: 36 hit, 37 roll (held), 38 centre, 43 rim.
const SOUNDS = [
    { file: 'repeats-great-drum', top: 8000, title: 'Great Drum: eight hits at velocity 100',
      sound: GREAT, notes: [0, 1, 2, 3, 4, 5, 6, 7].map((k) => [0.1 + 1.0 * k, 36, 100]) },
    { file: 'velocity-great-drum', top: 12000, title: 'Great Drum (stick): velocity 16, 40, 64, 96, 127',
      sound: GREAT, notes: [16, 40, 64, 96, 127].map((v, k) => [0.1 + 1.5 * k, 36, v]) },
    { file: 'velocity-soft-great-drum', top: 6000, title: 'Soft Great Drum (felt): velocity 16, 40, 64, 96, 127',
      sound: SOFT, notes: [16, 40, 64, 96, 127].map((v, k) => [0.1 + 1.5 * k, 36, v]) },
    { file: 'glide-shaman-drum', top: 1500, title: 'Shaman Drum: a hard centre stroke, then a roll',
      sound: SHAMAN, notes: [[0.1, 38, 127], [2.1, 37, 127, 2.0]] },
    { file: 'rim-great-drum', top: 20000, title: 'Great Drum: rim shots at velocity 64 and 127',
      sound: GREAT, notes: [[0.1, 43, 64], [1.1, 43, 127]] },
    // The attack of the hard rim shot alone, its first 100 ms: the hoop's modes and the stick's
    // blow up past 10 kHz.
    { file: 'rim-attack-great-drum', top: 20000, trim: [1.095, 0.1],
      title: 'Great Drum: the first 100 ms of a rim shot at velocity 127',
      sound: GREAT, notes: [[0.1, 43, 64], [1.1, 43, 127]] },
];

for (const sound of SOUNDS)
{
    const snap = path.join(tmp, sound.file + '.json');
    const mid = path.join(tmp, sound.file + '.mid');
    const wav = path.join(tmp, sound.file + '.wav');
    fs.writeFileSync(snap, JSON.stringify(Object.assign({ roomSize: 2.6 }, sound.sound)));
    fs.writeFileSync(mid, midiFile(sound.notes));
    execFileSync(render, ['--midi', mid, '--snapshot', snap, '--bits', '32', '--tail', '2', '--out', wav], { stdio: 'pipe' });
    const trim = sound.trim ? ['trim', String(sound.trim[0]), String(sound.trim[1])] : [];
    execFileSync('sox', [wav, '-n', 'remix', '1', ...trim, 'rate', String(2 * sound.top), 'spectrogram', '-x', '1200', '-y', '400',
        '-z', '100', '-t', sound.title, '-c', 'korvend-render, 48 kHz, room off, volume 0.1',
        '-o', path.join(out, sound.file + '.png')], { stdio: 'pipe' });
    console.log(path.join(out, sound.file + '.png'));
}
fs.rmSync(tmp, { recursive: true, force: true });
