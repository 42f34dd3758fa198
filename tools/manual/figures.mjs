// Makes the pictures of docs/manual.md from the current build, so they stay true to the
// instrument: screenshots of the page in headless Chromium and spectrograms of strokes rendered
// by korvend-render through the whole plug-in chain.
//
//   node tools/manual/figures.mjs [--build DIR] [--out DIR]
//
// Needs a built tree (korvend-render), Chromium (CHROMIUM or /usr/bin/chromium), sox, and
// playwright-core from `npm ci`.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { midiFile } from './midi-file.mjs';

const USAGE = `usage: node tools/manual/figures.mjs [--build DIR] [--out DIR]
Writes the manual's screenshots and spectrograms into DIR (docs/images).
`;

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
let build = path.join(repo, 'build');
let out = path.join(repo, 'docs', 'images');
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i)
{
    const a = args[i];
    if (a === '-h' || a === '--help') { process.stdout.write(USAGE); process.exit(0); }
    else if (a === '--build' && i + 1 < args.length) build = path.resolve(args[++i]);
    else if (a === '--out' && i + 1 < args.length) out = path.resolve(args[++i]);
    else { process.stderr.write(`figures: unknown option ${a}\n` + USAGE); process.exit(2); }
}

const render = path.join(build, 'tools', 'render', 'korvend-render');
if (!fs.existsSync(render)) { process.stderr.write(`figures: no ${render}; build first (tools/build.sh)\n`); process.exit(1); }
// The page a user opens: the built one, with the engine inside, where the build writes it.
const page = [path.join(build, 'page', 'index.html'), path.join(repo, 'page', 'index.html')].find((p) => fs.existsSync(p));
fs.mkdirSync(out, { recursive: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-figures-'));

// ---- Sounds: a stroke of a preset, rendered and drawn as a spectrogram ----

// The sound a preset row loads: the page's parameters with the preset's own on top.
const PAGE = { pos: 0.15, tension: 0, bend: 0, damp: 0.15, press: 0, glide: 0.5, heelToe: 45, crack: 0.5,
    snare: 0, rollRate: 14, flamMs: 28, choke: 0, headLevel: 0.9, boomLevel: 0.9, shellLevel: 0.6,
    snareLevel: 0.7, air: 0.3, master: 1, room: 0.25 };
const SOUNDS = [
    { file: 'spectrogram-great-drum', top: 2000, title: 'Great Drum: hit, centre, edge, rim, dead stroke',
      cfg: { body: 'great', skin: 'cowhide', surface: 'oak', beater: 'stick', size: 36 }, s: { crack: 0.6 },
      notes: [[0.1, 36, 100], [2.1, 38, 100], [4.1, 41, 100], [6.1, 43, 100], [8.1, 45, 100]] },
    { file: 'spectrogram-davul', top: 3000, title: 'Davul: soft to hard hits',
      cfg: { body: 'war', skin: 'goat', surface: 'oak', beater: 'stick', size: 22 }, s: { pos: 0.3, crack: 0.65 },
      notes: [[0.1, 36, 30], [1.6, 36, 60], [3.1, 36, 90], [4.6, 36, 127]] },
    { file: 'spectrogram-bendir', top: 6000, title: 'Bendir: hand strokes and a roll',
      cfg: { body: 'frame', skin: 'goat', surface: 'oak', beater: 'hand', size: 16 }, s: { snare: 0.45, tension: 2, crack: 0.5 },
      notes: [[0.1, 36, 100], [1.1, 40, 90], [2.1, 41, 80], [3.1, 37, 90, 1.5]] },
];

for (const sound of SOUNDS)
{
    const snap = path.join(tmp, sound.file + '.json');
    const mid = path.join(tmp, sound.file + '.mid');
    const wav = path.join(tmp, sound.file + '.wav');
    fs.writeFileSync(snap, JSON.stringify({ cfg: sound.cfg, params: Object.assign({}, PAGE, sound.s), roomSize: 2.6 }));
    fs.writeFileSync(mid, midiFile(sound.notes));
    execFileSync(render, ['--midi', mid, '--snapshot', snap, '--tail', '3', '--out', wav], { stdio: 'pipe' });
    // From 0 to `top` Hz, where this drum's partials, boom, crack and snare lie; 90 dB of range.
    execFileSync('sox', [wav, '-n', 'remix', '1', 'rate', String(2 * sound.top), 'spectrogram', '-x', '1000', '-y', '360',
        '-z', '90', '-t', sound.title, '-c', 'korvend-render, 48 kHz, through the room and limiter',
        '-o', path.join(out, sound.file + '.png')], { stdio: 'pipe' });
    console.log(`figures: ${sound.file}.png`);
}

// ---- The page: a few views a new player meets ----

const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required'];
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: FLAGS });
try
{
    // `storage`: local storage the page finds when it loads (saved sounds)
    const shot = async (name, viewport, steps, storage = null) =>
    {
        const context = await browser.newContext({ viewport });
        if (storage)
            await context.addInitScript((items) => { for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v); }, storage);
        const p = await context.newPage();
        await p.goto(pathToFileURL(page).href);
        await steps(p);
        await p.waitForTimeout(400);
        await p.screenshot({ path: path.join(out, name) });
        await context.close();
        console.log(`figures: ${name}`);
    };
    const start = async (p) =>
    {
        await p.click('#startBtn');
        await p.waitForFunction(() => typeof state !== 'undefined' && state.layout !== null, null, { timeout: 15000 });
    };
    await shot('page-start.png', { width: 1400, height: 900 }, async () => {});
    await shot('page-main.png', { width: 1400, height: 900 }, start);
    await shot('page-davul.png', { width: 1400, height: 900 }, async (p) =>
    {
        await start(p);
        await p.getByText('Davul', { exact: true }).first().click();
        const head = await p.locator('canvas').first().boundingBox();
        if (head) await p.mouse.click(head.x + head.width * 0.45, head.y + head.height * 0.45);
    });
    await shot('page-help.png', { width: 1400, height: 900 }, async (p) =>
    {
        await start(p);
        await p.click('#helpBtn');
    });
    await shot('page-small.png', { width: 900, height: 600 }, start);
    await shot('page-phone.png', { width: 390, height: 844 }, async (p) =>
    {
        await start(p);
        await p.evaluate(() => fire('hit', 1));
    });
    // a player's own sounds, found by a word of their names
    const bodies = ['great', 'war', 'frame'], beaters = ['felt', 'stick', 'hand', 'fist', 'rawhide'];
    const words = ['Deep', 'Dry', 'Low', 'Bright', 'Slow', 'Temple', 'Night', 'Field'];
    const mine = Array.from({ length: 2400 }, (_, i) => ({
        name: `${words[i % words.length]} ${['great drum', 'war drum', 'frame drum'][i % 3]} ${1 + Math.floor(i / 24)}`,
        c: { body: bodies[i % 3], skin: 'goat', surface: 'oak', beater: beaters[(i >> 1) % 5], size: 18 + (i % 40) },
        s: Object.assign({}, PAGE, { crack: (i % 10) / 10 }) }));
    await shot('page-saved.png', { width: 1400, height: 900 }, async (p) =>
    {
        await start(p);
        await p.fill('#findSound', 'night war');
        await p.locator('#preList .pre:has(.del)').nth(2).click();
    }, { 'korvend.user': JSON.stringify(mine) });
}
finally
{
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
}
