// The page's script engine against the C++ engine: one sequence of calls covering every body,
// skin and beater, sizes 12 and 72, 44.1, 48 and 96 kHz (and two low rates), parameter changes,
// every stroke kind, a held roll, a choke and its release, a dead stroke, the guards and the
// loudness calibration, played by tools/parity/korvend_parity and by the script engine as the
// page runs it (worklet processor and worker).

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { ROOT, playSequence } from './harness.mjs';
import { paritySequence } from './sequence.mjs';
import { compareLines, compareSamples } from './compare.mjs';

const TOOL = process.env.KORVEND_PARITY_TOOL || path.join(ROOT, 'build/tools/parity/korvend_parity');

function runNative(seq)
{
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-parity-'));
    try
    {
        const seqFile = path.join(dir, 'sequence.txt');
        const samplesFile = path.join(dir, 'native.f32');
        fs.writeFileSync(seqFile, seq);
        const out = execFileSync(TOOL, [seqFile, samplesFile], { encoding: 'utf8', maxBuffer: 256 << 20 });
        const buf = fs.readFileSync(samplesFile);
        const samples = new Float32Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.length));
        return { lines: out.trim().split('\n').map((l) => JSON.parse(l)), samples };
    }
    finally
    {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

test('the script engine renders and reports what the C++ engine does', { skip: !fs.existsSync(TOOL) && `no ${TOOL}` }, async (t) =>
{
    const seq = paritySequence();
    const native = runNative(seq);
    const script = await playSequence(seq);

    const s = compareSamples(script.samples, native.samples);
    assert.ok(s.ok, s.why);
    t.diagnostic(`${native.samples.length} samples, largest difference ${s.maxDiff.toExponential(3)}`);
    assert.ok(s.maxDiff <= 1e-6, `largest sample difference ${s.maxDiff} at sample ${s.at}`);

    const kinds = native.lines.reduce((m, l) => m.set(l.type, (m.get(l.type) || 0) + 1), new Map());
    for (const kind of ['layout', 'frame', 'state', 'calib', 'coefs'])
        assert.ok(kinds.get(kind) > 0, `the sequence reports no ${kind}`);
    const r = compareLines(script.lines, native.lines, 1e-9);
    t.diagnostic(`${native.lines.length} reports (${[...kinds].map(([k, n]) => `${n} ${k}`).join(', ')}), ` +
        `largest relative difference ${r.worst.toExponential(3)} at ${r.where}`);
    assert.deepEqual(r.failures.slice(0, 20), []);
});
