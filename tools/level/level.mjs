// Level measurements through the whole processor chain (engine, room, trim, look-ahead limiter),
// by playing MIDI through korvend-render and reading back its 32-bit float WAV files. Shared by
// the level tables (tools/level/tables.mjs) and the level test (tests/hosts/level.test.mjs).
//
// What a stroke "loses" to the output stage is measured without looking inside the processor:
// the same sound is rendered a second time with the volume 60 dB down, where nothing in the chain
// limits or clips, and scaled back up. The difference of the two peaks is what the engine's
// limiter, its soft clip and the look-ahead limiter took together.

import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const RATE = 48000;

// The strokes that a single key plays, by their notes in the octave from C2 (the MIDI map is the
// same in every octave).
export const STROKES = { hit: 36, centre: 38, off: 40, edge: 41, flam: 42, rim: 43, dead: 45 };

// The page's own sound: its default drum and the sound defaults every preset starts from (the
// engine's defaults with the page's own on top, and the room send), with its presets and the
// names of its materials.
export function pageSound(pagePath)
{
    const html = fs.readFileSync(pagePath, 'utf8');
    const grab = (re, what) =>
    {
        const m = re.exec(html);
        if (!m)
            throw new Error(`no ${what} in ${pagePath}`);
        return new Function('return ' + m[1])();
    };
    const defaults = grab(/const DEFAULT_PARAMS = Object\.freeze\((\{[\s\S]*?\})\);/, 'DEFAULT_PARAMS');
    const pageOwn = grab(/const PAGE_PARAMS = Object\.freeze\(Object\.assign\(\{\}, DEFAULT_PARAMS, (\{[^}]*\})\)\);/,
        'PAGE_PARAMS');
    const soundOwn = grab(/const SOUND_DEFAULTS = Object\.freeze\(Object\.assign\(\{\}, PAGE_PARAMS, (\{[^}]*\})\)\);/,
        'SOUND_DEFAULTS');
    const params = Object.assign({}, defaults, pageOwn, soundOwn);
    delete params.calib;
    return {
        cfg: grab(/const DEFAULT_CFG = Object\.freeze\((\{[^}]*\})\);/, 'DEFAULT_CFG'),
        params,
        presets: grab(/var PRESETS = (\[[\s\S]*?\n\]);/, 'PRESETS'),
        // The material names of the engine's tables, as the page's tiles offer them.
        materials: Object.fromEntries(['BODIES', 'SKINS', 'BEATERS'].map((table) =>
        {
            const rows = new RegExp(`const ${table} = \\[([\\s\\S]*?)\\];`).exec(html);
            if (!rows)
                throw new Error(`no ${table} in ${pagePath}`);
            return [table.toLowerCase(), [...rows[1].matchAll(/key: '(\w+)'/g)].map((m) => m[1])];
        })),
    };
}

// The factory presets as the page loads them: the page's sound with the preset's own values on
// top, and its drum with the page's default drum filling in what the preset leaves out.
export function readPresets(pagePath)
{
    const page = pageSound(pagePath);
    return page.presets.map((p) => ({
        name: p.name,
        cfg: Object.assign({}, page.cfg, p.c),
        params: Object.assign({}, page.params, p.s),
    }));
}

// A drum with the page's sound defaults, as a tile click without a preset gives it.
export function plainDrum(pagePath, cfg)
{
    const page = pageSound(pagePath);
    const full = Object.assign({}, page.cfg, cfg);
    return { name: describeDrum(full), cfg: full, params: page.params };
}

export function describeDrum(c)
{
    return `${c.body}/${c.skin}/${c.beater}/${c.size}`;
}

// A type-1 MIDI file of one track at 960 ticks a quarter and 120 beats a minute (1920 ticks a
// second): notes as [seconds, note, velocity], each let go 0.2 s later.
export function midiFile(notes)
{
    const TICKS = 1920;
    const events = [];
    for (const [t, note, vel] of notes)
    {
        const on = Math.round(t * TICKS);
        events.push([on, 0x90, note, vel], [on + Math.round(0.2 * TICKS), 0x80, note, 0]);
    }
    events.sort((a, b) => a[0] - b[0]);
    const vlq = (n) =>
    {
        const b = [n & 0x7f];
        while ((n >>= 7) > 0)
            b.unshift((n & 0x7f) | 0x80);
        return b;
    };
    const bytes = [];
    let now = 0;
    for (const [at, s, n, v] of events)
    {
        bytes.push(...vlq(at - now), s, n, v);
        now = at;
    }
    bytes.push(0, 0xff, 0x2f, 0);
    const len = bytes.length;
    return Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xc0,
        0x4d, 0x54, 0x72, 0x6b, len >>> 24, (len >>> 16) & 255, (len >>> 8) & 255, len & 255, ...bytes]);
}

// The channels of a 32-bit float WAV file as Float32Arrays.
export function readFloatWav(file)
{
    const b = fs.readFileSync(file);
    if (b.toString('ascii', 0, 4) !== 'RIFF' || b.toString('ascii', 8, 12) !== 'WAVE')
        throw new Error(`${file} is not a WAV file`);
    let channels = 0, bits = 0, data = null;
    for (let at = 12; at + 8 <= b.length;)
    {
        const id = b.toString('ascii', at, at + 4), size = b.readUInt32LE(at + 4);
        if (id === 'fmt ')
        {
            channels = b.readUInt16LE(at + 10);
            bits = b.readUInt16LE(at + 22);
        }
        else if (id === 'data')
            data = b.subarray(at + 8, at + 8 + size);
        at += 8 + size + (size & 1);
    }
    if (!data || bits !== 32 || channels < 1)
        throw new Error(`${file}: expected 32-bit float samples`);
    const frames = Math.floor(data.length / (4 * channels));
    const out = Array.from({ length: channels }, () => new Float32Array(frames));
    for (let i = 0; i < frames; i++)
        for (let c = 0; c < channels; c++)
            out[c][i] = data.readFloatLE(4 * (i * channels + c));
    return out;
}

let scratchDir = null;
let scratchCount = 0;
function scratch(name)
{
    if (!scratchDir)
    {
        scratchDir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-level-'));
        process.on('exit', () => fs.rmSync(scratchDir, { recursive: true, force: true }));
    }
    return path.join(scratchDir, `${++scratchCount}-${name}`);
}

// Renders `notes` on `drum` ({cfg, params}) through korvend-render. `tail` seconds after the last
// note (undefined: until the sound has died). Resolves to {channels, lufs, calib}.
export function render(renderer, drum, notes, { tail, master, roomSize = 2.6 } = {})
{
    const params = Object.assign({}, drum.params);
    if (master !== undefined)
        params.master = master;
    const snap = scratch('snap.json'), mid = scratch('notes.mid'), wav = scratch('out.wav');
    fs.writeFileSync(snap, JSON.stringify({ cfg: drum.cfg, params, roomSize }));
    fs.writeFileSync(mid, midiFile(notes));
    const args = ['--midi', mid, '--snapshot', snap, '--bits', '32', '--out', wav];
    if (tail !== undefined)
        args.push('--tail', String(tail));
    return new Promise((resolve, reject) =>
    {
        execFile(renderer, args, { maxBuffer: 1 << 20 }, (err, stdout, stderr) =>
        {
            if (err)
            {
                reject(new Error(`korvend-render ${args.join(' ')} failed: ${stderr || err.message}`));
                return;
            }
            const lufs = /integrated loudness (-?[\d.]+|-inf) LUFS/.exec(stdout);
            const calib = /calibration gain (-?[\d.e+-]+)/.exec(stdout);
            const channels = readFloatWav(wav);
            for (const f of [snap, mid, wav])
                fs.rmSync(f, { force: true });
            resolve({
                channels,
                lufs: lufs && lufs[1] !== '-inf' ? Number(lufs[1]) : -Infinity,
                calib: calib ? Number(calib[1]) : NaN,
            });
        });
    });
}

export function peakOf(channels, from = 0, to = Infinity)
{
    let p = 0;
    for (const ch of channels)
        for (let i = from, n = Math.min(to, ch.length); i < n; i++)
            p = Math.max(p, Math.abs(ch[i]));
    return p;
}

export const dB = (x) => 20 * Math.log10(x);

// The volume of the reference render, where nothing in the chain limits: 60 dB down.
const QUIET = Math.pow(2, -10);
// Strokes of one render stand this far apart: each has left the limiter alone long before the
// next (its release is 100 ms), so every window holds one stroke's peak and what it lost.
const SPACING = 1.5;
// The first stroke comes this long after the start: the loudness meter's 400 ms blocks step by
// 100 ms from the start of the file, so a stroke any earlier would be heard by fewer of them
// than a stroke in the middle of a piece is.
const LEAD = 0.5;

// One stroke of each of `kinds` at MIDI velocity `vel`, at the drum's own volume (or `master`):
// for each kind its peak (dBFS) and what the output stage took from that peak (dB, 0 when
// nothing limited or clipped).
export async function strokeLosses(renderer, drum, kinds, vel, { master } = {})
{
    const notes = kinds.map((k, i) => [LEAD + SPACING * i, STROKES[k], vel]);
    const loud = master ?? drum.params.master ?? 1;
    const [full, quiet] = await Promise.all([
        render(renderer, drum, notes, { tail: SPACING, master: loud }),
        render(renderer, drum, notes, { tail: SPACING, master: loud * QUIET }),
    ]);
    return kinds.map((kind, i) =>
    {
        const from = Math.round((LEAD + SPACING * i) * RATE), to = Math.round((LEAD + SPACING * (i + 1)) * RATE);
        const peak = peakOf(full.channels, from, to);
        const linear = peakOf(quiet.channels, from, to) / QUIET;
        return { kind, vel, peakDb: dB(peak), lossDb: Math.max(0, dB(linear / peak)), calib: full.calib };
    });
}

// The integrated loudness (LUFS) of one stroke, played until it has died, as korvend-render's
// meter hears it, with its peak. `lead` (seconds) puts the stroke elsewhere than half a second in:
// at 0, the meter's first block alone hears the attack, and a short stroke reads several LU lower.
export async function strokeLoudness(renderer, drum, vel, kind = 'hit', { lead = LEAD } = {})
{
    const r = await render(renderer, drum, [[lead, STROKES[kind], vel]]);
    return { lufs: r.lufs, peakDb: dB(peakOf(r.channels)), calib: r.calib };
}

// Runs `jobs` (functions returning promises) with at most `width` at once, in order of the list.
export async function inTurn(jobs, width = 3)
{
    const out = new Array(jobs.length);
    let next = 0;
    const worker = async () =>
    {
        while (next < jobs.length)
        {
            const i = next++;
            out[i] = await jobs[i]();
        }
    };
    await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, worker));
    return out;
}

// A fixed sample of drums across every body, skin and beater and the whole range of sizes: the
// same list every run (a 32-bit xorshift from a fixed seed).
export function randomDrums(count, { bodies, skins, beaters }, { minSize = 12, maxSize = 72, seed = 2024 } = {})
{
    let s = seed >>> 0 || 1;
    const next = () =>
    {
        s ^= s << 13;
        s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5;
        s >>>= 0;
        return s / 4294967296;
    };
    const pick = (list) => list[Math.floor(next() * list.length)];
    const out = [];
    for (let i = 0; i < count; i++)
        out.push({ body: pick(bodies), skin: pick(skins), beater: pick(beaters),
            size: Math.round(minSize + next() * (maxSize - minSize)) });
    return out;
}
