// Levels through the whole processor chain, as korvend-render plays it (48 kHz, the page's
// presets as the page loads them, room 0.25 of 2.6 s): drums that match in loudness, single
// strokes that pass the output stage untouched at the default volume, and a limiter that still
// catches what goes beyond a single stroke.
//
//   KORVEND_RENDER=build/tools/render/korvend-render node --test tests/hosts/level.test.mjs

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { STROKES, dB, describeDrum, inTurn, pageSound, peakOf, plainDrum, randomDrums, readPresets, render,
    strokeLosses, strokeLoudness } from '../../tools/level/level.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE = path.join(here, '..', '..', 'page', 'index.html');
const RENDER = process.env.KORVEND_RENDER;
const KINDS = Object.keys(STROKES);
// The look-ahead limiter's ceiling, -1 dBFS.
const CEILING_DB = dB(0.8912509);

const presets = readPresets(PAGE);
const spread = (xs) => Math.max(...xs) - Math.min(...xs);
const table = (rows) => rows.map((r) => `${r.name}: ${r.lufs.toFixed(1)} LUFS`).join(', ');

test('the renderer is there', () =>
{
    assert.ok(RENDER && fs.existsSync(RENDER), `KORVEND_RENDER (${RENDER}) names the built korvend-render`);
    assert.equal(presets.length, 13);
});

test('the page trims its output as the plug-in does, by the trim the calibration counts on', () =>
{
    const trim = /const TRIM = Math\.pow\(10, ([\d.]+) \/ 20\);/.exec(fs.readFileSync(PAGE, 'utf8'));
    const counted = /OUTPUT_TRIM_DB = ([\d.]+);/.exec(
        fs.readFileSync(path.join(here, '..', '..', 'engine', 'Calibration.h'), 'utf8'));
    assert.ok(trim && counted, 'both are written as decibels');
    assert.equal(Number(trim[1]), Number(counted[1]));
});

test('the factory presets at velocity 64 lie within 4 LU of one another', async () =>
{
    const rows = await inTurn(presets.map((p) => async () => ({ name: p.name, ...(await strokeLoudness(RENDER, p, 64)) })));
    for (const r of rows)
        assert.ok(Number.isFinite(r.lufs), `${r.name} is heard`);
    assert.ok(spread(rows.map((r) => r.lufs)) <= 4, table(rows));
});

test('random drums at velocity 64 lie within 6 LU of one another', async () =>
{
    const drums = randomDrums(40, pageSound(PAGE).materials).map((c) => plainDrum(PAGE, c));
    // Every material is in the sample.
    const { materials } = pageSound(PAGE);
    for (const [key, names] of [['body', materials.bodies], ['skin', materials.skins], ['beater', materials.beaters]])
        for (const name of names)
            assert.ok(drums.some((d) => d.cfg[key] === name), `${key} ${name} is among the drums`);
    const rows = await inTurn(drums.map((d) => async () => ({ name: describeDrum(d.cfg), ...(await strokeLoudness(RENDER, d, 64)) })));
    assert.ok(spread(rows.map((r) => r.lufs)) <= 6, table(rows.sort((a, b) => a.lufs - b.lufs)));
});

test('at the default volume no single stroke at velocity 127 loses more than 1 dB to the output stage', async () =>
{
    const rows = (await inTurn(presets.map((p) => async () =>
        (await strokeLosses(RENDER, p, KINDS, 127)).map((r) => ({ name: p.name, ...r }))))).flat();
    const over = rows.filter((r) => !(r.lossDb <= 1));
    assert.deepEqual(over.map((r) => `${r.name} ${r.kind}: ${r.lossDb.toFixed(2)} dB`), []);
    // The hardest strokes use the headroom: the loudest of them comes within 3 dB of the ceiling.
    const loudest = Math.max(...rows.map((r) => r.peakDb));
    assert.ok(loudest > CEILING_DB - 3 && loudest <= CEILING_DB + 1e-3, `loudest stroke ${loudest.toFixed(2)} dBFS`);
});

// What goes beyond a single stroke meets the limiter: its peak stays at the ceiling and it is
// turned down for it.
test('the limiter still catches stacked strokes, a loud room and the volume above 100 %', async () =>
{
    const drum = presets.find((p) => p.name === 'Great Drum');
    const stack = [[0.5, STROKES.hit, 127], [0.5, STROKES.edge, 127], [0.5, STROKES.centre, 127], [0.5, STROKES.rim, 127]];
    const cases = [
        { what: 'four strokes at once', drum, notes: stack, master: 1 },
        { what: 'hard strokes 30 ms apart, the room full, the volume at 150 %',
            drum: { ...drum, params: { ...drum.params, room: 1 } },
            notes: Array.from({ length: 24 }, (_, i) => [0.5 + i * 0.03, STROKES.hit, 127]), master: 1.5 },
        { what: 'the volume at 200 %', drum, notes: [[0.5, STROKES.edge, 127]], master: 2 },
    ];
    for (const c of cases)
    {
        const QUIET = Math.pow(2, -10);
        const [full, quiet] = await Promise.all([
            render(RENDER, c.drum, c.notes, { tail: 1, master: c.master }),
            render(RENDER, c.drum, c.notes, { tail: 1, master: c.master * QUIET }),
        ]);
        const peak = dB(peakOf(full.channels)), linear = dB(peakOf(quiet.channels) / QUIET);
        assert.ok(peak <= CEILING_DB + 1e-3, `${c.what}: peak ${peak.toFixed(2)} dBFS`);
        assert.ok(linear - peak > 1, `${c.what}: the limiter took ${(linear - peak).toFixed(2)} dB of ${linear.toFixed(2)} dBFS`);
    }
});
