// Spectrograms of the factory sounds as the dry drum leaves the engine: each preset of the page,
// the room off and the volume at 0.1 (so no limiter acts), rendered by korvend-render in 32-bit
// float at 48 kHz and drawn by sox, once for the mono sum (mid) and once for the difference of the
// two channels (side). A stroke sequence per preset: a hit, a centre stroke, an edge stroke, then
// an off-centre stroke damped 0.3 s later by a dead stroke (the beater left on the head).
//
//   node tools/sound/spectrograms.mjs [--build DIR] [--render KORVEND_RENDER] [--out DIR]
//
// Writes DIR/<preset>-mid.png and DIR/<preset>-side.png (default DIR: BUILD/sound/spectrograms).
// Give --render another build's korvend-render to draw that build's sound beside this one's.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { midiFile } from './midi.mjs';
import { factoryPresets, presetSnapshot } from './factory.mjs';

const USAGE = `usage: node tools/sound/spectrograms.mjs [--build DIR] [--render FILE] [--out DIR]
`;
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
let build = path.join(repo, 'build');
let render = null;
let out = null;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i)
{
    const a = args[i];
    if (a === '-h' || a === '--help') { process.stdout.write(USAGE); process.exit(0); }
    else if (a === '--build' && i + 1 < args.length) build = path.resolve(args[++i]);
    else if (a === '--render' && i + 1 < args.length) render = path.resolve(args[++i]);
    else if (a === '--out' && i + 1 < args.length) out = path.resolve(args[++i]);
    else { process.stderr.write(`spectrograms: unknown option ${a}\n` + USAGE); process.exit(2); }
}
render = render || path.join(build, 'tools', 'render', 'korvend-render');
out = out || path.join(build, 'sound', 'spectrograms');
if (!fs.existsSync(render)) { process.stderr.write(`spectrograms: no ${render}; build first\n`); process.exit(1); }
fs.mkdirSync(out, { recursive: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-spectrograms-'));

const PRESETS = factoryPresets(repo);

// Notes: 36 hit, 38 centre, 41 edge, 40 off centre, 45 dead.
const NOTES = [[0.1, 36, 100], [2.1, 38, 100], [4.1, 41, 100], [6.1, 40, 100], [6.4, 45, 60]];
const mid = path.join(tmp, 'strokes.mid');
fs.writeFileSync(mid, midiFile(NOTES));

for (const preset of PRESETS)
{
    const slug = preset.name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
    const { cfg, params } = presetSnapshot(PRESETS, preset.name);
    const snap = path.join(tmp, slug + '.json');
    const wav = path.join(tmp, slug + '.wav');
    fs.writeFileSync(snap, JSON.stringify({ name: preset.name, cfg, params, roomSize: 2.6 }));
    execFileSync(render, ['--midi', mid, '--snapshot', snap, '--bits', '32', '--tail', '2', '--out', wav], { stdio: 'pipe' });
    // Up to 4 kHz, where the modes, the boom, the band's lower part and the pair's split lie; the
    // side on the same scale as the mid, so their levels compare.
    for (const [part, remix] of [['mid', '1v0.5,2v0.5'], ['side', '1v0.5,2v-0.5']])
    {
        execFileSync('sox', [wav, '-n', 'remix', remix, 'rate', '8000', 'spectrogram', '-x', '1200', '-y', '400',
            '-z', '100', '-Z', '-20', '-t', `${preset.name}: ${part} (hit, centre, edge, off + dead)`,
            '-c', 'korvend-render, dry, 48 kHz, volume 0.1',
            '-o', path.join(out, `${slug}-${part}.png`)], { stdio: 'pipe' });
    }
    console.log(`spectrograms: ${slug}-mid.png, ${slug}-side.png`);
}
fs.rmSync(tmp, { recursive: true, force: true });
