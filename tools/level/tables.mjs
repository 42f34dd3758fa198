// Prints the level tables of the factory presets, through the whole processor chain at the
// default volume (48 kHz, room 0.25 of 2.6 s):
//   - peak, what the output stage took from it, and loudness by velocity for a few presets;
//   - every preset's loudness at velocity 64 and its hardest single stroke at velocity 127;
//   - the spread of loudness at velocity 64 over a fixed sample of random drums.
//
//   node tools/level/tables.mjs [--render build/tools/render/korvend-render] [--page page/index.html]
//                               [--presets "Great Drum,Davul,..."] [--random N]

import { parseArgs } from 'node:util';

import { STROKES, inTurn, plainDrum, describeDrum, pageSound, randomDrums, readPresets, strokeLosses,
    strokeLoudness } from './level.mjs';

const { values } = parseArgs({
    options: {
        render: { type: 'string', default: 'build/tools/render/korvend-render' },
        page: { type: 'string', default: 'page/index.html' },
        presets: { type: 'string', default: 'Great Drum,Giant\'s Drum,Davul,Marching Drum' },
        random: { type: 'string', default: '40' },
    },
});
const renderer = values.render;
const presets = readPresets(values.page);
const byName = new Map(presets.map((p) => [p.name, p]));
const VELOCITIES = [16, 32, 64, 96, 127];
const KINDS = Object.keys(STROKES);
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : String(x));

// 1. By velocity: a hit's peak, its loss and its loudness.
console.log('### Peak, limiting and loudness by velocity (hit, default volume)\n');
console.log('| Preset | Velocity | Peak (dBFS) | Lost to the output stage (dB) | Loudness (LUFS) |');
console.log('|---|---:|---:|---:|---:|');
for (const name of values.presets.split(','))
{
    const drum = byName.get(name.trim());
    if (!drum)
        throw new Error(`no preset "${name}"`);
    const rows = await inTurn(VELOCITIES.map((vel) => async () =>
    {
        const [loss] = await strokeLosses(renderer, drum, ['hit'], vel);
        const loud = await strokeLoudness(renderer, drum, vel);
        return { vel, peak: loss.peakDb, loss: loss.lossDb, lufs: loud.lufs };
    }));
    for (const r of rows)
        console.log(`| ${drum.name} | ${r.vel} | ${f1(r.peak)} | ${f1(r.loss)} | ${f1(r.lufs)} |`);
}

// 2. Every preset: loudness at 64, and the stroke kind that loses most at 127.
console.log('\n### The factory presets: loudness at velocity 64, the hardest stroke at 127\n');
console.log('| Preset | Loudness at 64 (LUFS) | The same, stroke at 0 s | Highest peak at 127 (dBFS) | Most lost at 127 (dB), stroke | Calibration gain |');
console.log('|---|---:|---:|---:|---:|---:|');
const all = await inTurn(presets.map((drum) => async () =>
{
    const loud = await strokeLoudness(renderer, drum, 64);
    const atStart = await strokeLoudness(renderer, drum, 64, 'hit', { lead: 0 });
    const losses = await strokeLosses(renderer, drum, KINDS, 127);
    const worst = losses.reduce((a, b) => (b.lossDb > a.lossDb ? b : a));
    const peak = Math.max(...losses.map((l) => l.peakDb));
    return { name: drum.name, lufs: loud.lufs, atStart: atStart.lufs, peak, worst, calib: loud.calib };
}));
for (const r of all)
{
    console.log(`| ${r.name} | ${f1(r.lufs)} | ${f1(r.atStart)} | ${f1(r.peak)} | ${f1(r.worst.lossDb)} (${r.worst.kind}) | ` +
        `${r.calib} |`);
}
const spread = (xs) => Math.max(...xs) - Math.min(...xs);
const range = (xs) => `${f1(spread(xs))} LU (${f1(Math.min(...xs))} to ${f1(Math.max(...xs))} LUFS)`;
console.log(`\nSpread at 64: ${range(all.map((r) => r.lufs))}; with the stroke at 0 s: ${range(all.map((r) => r.atStart))}; ` +
    `most lost at 127: ${f1(Math.max(...all.map((r) => r.worst.lossDb)))} dB`);

// 3. Random drums.
const count = Number(values.random);
if (count > 0)
{
    const drums = randomDrums(count, pageSound(values.page).materials).map((c) => plainDrum(values.page, c));
    const loud = await inTurn(drums.map((d) => () => strokeLoudness(renderer, d, 64)));
    const rows = drums.map((d, i) => ({ name: describeDrum(d.cfg), lufs: loud[i].lufs })).sort((a, b) => a.lufs - b.lufs);
    console.log(`\n### ${count} random drums (page defaults), one hit at velocity 64\n`);
    console.log(`Spread ${f1(spread(rows.map((r) => r.lufs)))} LU: quietest ${rows[0].name} ${f1(rows[0].lufs)} LUFS, ` +
        `loudest ${rows[rows.length - 1].name} ${f1(rows[rows.length - 1].lufs)} LUFS; median ` +
        `${f1(rows[Math.floor(rows.length / 2)].lufs)} LUFS`);
}
