// The page's engine (the C++ engine compiled to WebAssembly, run by the built page's worklet and
// worker) against the native engine: one sequence of calls covering every body, skin and beater,
// sizes 12 and 72, rates from 4 to 192 kHz, parameter changes, every stroke kind, a held roll, a
// choke and its release, a dead stroke, the guards, a burst and the loudness calibration, played
// by tools/parity/korvend_parity, by its WebAssembly build (which also prints the engine's inner
// state and coefficients) and by the page's worklet processor and worker.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { ROOT, loadKorvend, playSequence } from './harness.mjs';
import { paritySequence } from './sequence.mjs';
import { compareLines, compareSamples } from './compare.mjs';

const TOOL = process.env.KORVEND_PARITY_TOOL || path.join(ROOT, 'build/tools/parity/korvend_parity');
const WASM_TOOL = process.env.KORVEND_PARITY_WASM || path.join(ROOT, 'build/tools/parity/korvend_parity.js');

// The largest difference a sample may show between the builds: the maths library's last bits
// (the native build calls the system's exp, sin, cos and pow, the WebAssembly build its own),
// carried through the resonators, stay far below this; a wrong sum order or coefficient does not.
const SAMPLE_TOLERANCE = 1e-6;
const REPORT_TOLERANCE = 1e-9;

function run(command, args, seq)
{
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-parity-'));
    try
    {
        const seqFile = path.join(dir, 'sequence.txt');
        const samplesFile = path.join(dir, 'native.f32');
        fs.writeFileSync(seqFile, seq);
        const out = execFileSync(command, [...args, seqFile, samplesFile], { encoding: 'utf8', maxBuffer: 256 << 20 });
        const buf = fs.readFileSync(samplesFile);
        const samples = new Float32Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length));
        return { lines: out.trim().split('\n').map((l) => JSON.parse(l)), samples };
    }
    finally
    {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

function tally(lines)
{
    return lines.reduce((m, l) => m.set(l.type, (m.get(l.type) || 0) + 1), new Map());
}

const seq = paritySequence();
const native = run(TOOL, [], seq);

test('the WebAssembly build of the engine renders and reports what the native build does', async (t) =>
{
    const wasm = run(process.execPath, [WASM_TOOL], seq);
    const s = compareSamples(wasm.samples, native.samples);
    assert.ok(s.ok, s.why);
    t.diagnostic(`${native.samples.length} samples, largest difference ${s.maxDiff.toExponential(3)} at sample ${s.at}`);
    assert.ok(s.maxDiff <= SAMPLE_TOLERANCE, `largest sample difference ${s.maxDiff} at sample ${s.at}`);

    const kinds = tally(native.lines);
    for (const kind of ['layout', 'frame', 'state', 'calib', 'coefs'])
        assert.ok(kinds.get(kind) > 0, `the sequence reports no ${kind}`);
    const r = compareLines(wasm.lines, native.lines, REPORT_TOLERANCE);
    t.diagnostic(`${native.lines.length} reports (${[...kinds].map(([k, n]) => `${n} ${k}`).join(', ')}), ` +
        `largest relative difference ${r.worst.toExponential(3)} at ${r.where}`);
    assert.deepEqual(r.failures.slice(0, 20), []);
});

test('the built page, its worklet and worker, render and reply what the native engine does', async (t) =>
{
    const page = await playSequence(seq);
    const s = compareSamples(page.samples, native.samples);
    assert.ok(s.ok, s.why);
    t.diagnostic(`${native.samples.length} samples, largest difference ${s.maxDiff.toExponential(3)} at sample ${s.at}`);
    assert.ok(s.maxDiff <= SAMPLE_TOLERANCE, `largest sample difference ${s.maxDiff} at sample ${s.at}`);

    // The page's messages carry layouts, frames and calibration gains, not the inner state.
    const heard = native.lines.filter((l) => l.type !== 'state' && l.type !== 'coefs');
    const r = compareLines(page.lines, heard, REPORT_TOLERANCE);
    t.diagnostic(`${heard.length} replies, largest relative difference ${r.worst.toExponential(3)} at ${r.where}`);
    assert.deepEqual(r.failures.slice(0, 20), []);
});

test('the tables the page draws from are the engine tables, row for row', () =>
{
    const [tables] = run(TOOL, [], 'tables\n').lines;
    const K = loadKorvend();
    const pick = (rows, fields) => rows.map((r) => Object.fromEntries(fields.map((f) => [f, r[f]])));
    const plain = (v) => JSON.parse(JSON.stringify(v));
    assert.deepEqual(plain(pick(K.BODIES, ['key', 'heads', 'depth', 'bulge', 'boom', 'shell', 'shellT'])), tables.bodies);
    assert.deepEqual(plain(pick(K.SKINS, ['key', 'T', 'hi'])), tables.skins);
    assert.deepEqual(plain(pick(K.BEATERS, ['key', 'tc', 'click', 'hand', 'hard'])), tables.beaters);
    assert.deepEqual(plain(K.MEMBRANE), tables.membrane);
    assert.deepEqual(plain(K.PARAM_NAMES.map((n) => [n, K.DEFAULT_PARAMS[n]])), tables.params);
    assert.deepEqual(plain(K.DEFAULT_CFG), tables.cfg);
    // What only the page has: a display name for every row, a colour for every skin.
    for (const row of [...K.BODIES, ...K.SKINS, ...K.BEATERS])
        assert.ok(typeof row.name === 'string' && row.name !== '', `${row.key} has a display name`);
    for (const skin of K.SKINS)
        assert.match(skin.color, /^#[0-9a-f]{6}$/, `${skin.key} has a colour`);
});

// The room's stone hall, made by the engine's C++ in every build: natively (the plug-in's room
// copies this very impulse), by the parity tool's WebAssembly build, and by the page's module
// through KORVEND.hallImpulse, the call the page's audio graph fills its convolver from. Bit for
// bit: the hall's arithmetic rounds alike in every build. Lengths outside the room's range are
// made at its bounds, the same way everywhere.
const HALLS = [[0.4, 44100], [1, 48000], [2.6, 44100], [2.6, 48000], [2.6, 96000], [5, 96000], [7, 48000],
    ['nan', 44100]];

const bytesOf = (a) => Buffer.from(a.buffer, a.byteOffset, a.byteLength);

test('the page makes the plug-in\'s stone hall, sample for sample, at every rate', (t) =>
{
    const halls = HALLS.map(([s, r]) => `hall ${s} ${r}`).join('\n') + '\n';
    const nativeHalls = run(TOOL, [], halls);
    const wasmHalls = run(process.execPath, [WASM_TOOL], halls);
    assert.deepEqual(wasmHalls.lines, nativeHalls.lines);
    assert.ok(bytesOf(wasmHalls.samples).equals(bytesOf(nativeHalls.samples)), 'the WebAssembly build makes another hall');

    const K = loadKorvend();
    let at = 0;
    HALLS.forEach(([seconds, rate], i) =>
    {
        const n = nativeHalls.lines[i].length;
        const heard = Math.min(5, Math.max(0.4, seconds === 'nan' ? 2.6 : seconds));
        assert.ok(n > 1.3 * heard * rate, `${seconds} s at ${rate} Hz: ${n} samples`);
        const hall = K.hallImpulse(seconds === 'nan' ? NaN : seconds, rate);
        assert.equal(hall.left.length, n, `${seconds} s at ${rate} Hz`);
        assert.ok(bytesOf(hall.left).equals(bytesOf(nativeHalls.samples.subarray(at, at + n))), `${seconds} s at ${rate} Hz, left`);
        assert.ok(bytesOf(hall.right).equals(bytesOf(nativeHalls.samples.subarray(at + n, at + 2 * n))),
            `${seconds} s at ${rate} Hz, right`);
        at += 2 * n;
    });
    assert.equal(at, nativeHalls.samples.length);
    t.diagnostic(`${HALLS.length} halls, ${at} samples, equal bit for bit in the three builds`);
});
