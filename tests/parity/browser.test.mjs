// The built page's engine elements (engine text, WebAssembly module, loader) in a real headless
// Chromium, loaded by the page's own loader from file:// and from a loopback http server: the
// worklet processor "korvend" answers every engine message, the drum sounds after a "trigger" (an
// AnalyserNode hears it), frames come about 30 times a second, and the calibration worker answers
// with the gain the engine measures.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

import { PAGE, ROOT } from './harness.mjs';

// The calibration's range (korvend::CALIBRATION_MIN_GAIN, CALIBRATION_MAX_GAIN).
const CALIB_MIN = 1e-4, CALIB_MAX = 10;

const require = createRequire(path.join(ROOT, 'package.json'));
const CHROMIUM = process.env.KORVEND_CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];

// Without playwright-core (npm ci) or the browser this fails: it does not pass unrun.
const playwright = require('playwright-core');
if (!fs.existsSync(CHROMIUM))
    throw new Error(`no browser at ${CHROMIUM}`);

// The three engine elements exactly as the built page carries them.
function engineElements()
{
    const html = fs.readFileSync(PAGE, 'utf8');
    const cut = (id) =>
    {
        const m = new RegExp(`<script[^>]*\\bid="${id}"[^>]*>`).exec(html);
        assert.ok(m, `the page has no <script id="${id}">`);
        const end = html.indexOf('</script>', m.index) + '</script>'.length;
        return html.slice(m.index, end);
    };
    return cut('korvend-engine') + '\n' + cut('korvend-engine-module') + '\n' + cut('korvend-engine-loader');
}

// Runs in the page: plays the engine the way the instrument page does and reports what it saw.
const CHECKS = String.raw`
<script>
async function runChecks()
{
    const K = korvendEngine();
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const ctx = new AudioContext({ latencyHint: 'interactive' });
    await ctx.resume();
    await ctx.audioWorklet.addModule(korvendWorkletURL());
    const node = new AudioWorkletNode(ctx, 'korvend', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 1024;
    node.connect(analyser);
    analyser.connect(ctx.destination);
    const msgs = [];
    node.port.onmessage = (e) => msgs.push(e.data);
    const waitFor = async (what, pred) =>
    {
        for (let t = 0; t < 500; t++)
        {
            const m = msgs.find(pred);
            if (m)
                return m;
            await sleep(10);
        }
        throw new Error('no ' + what + ' within 5 s');
    };
    const buf = new Float32Array(analyser.fftSize);
    const listen = async (ms) =>
    {
        let peak = 0;
        for (let t = 0; t < ms; t += 10)
        {
            analyser.getFloatTimeDomainData(buf);
            for (const x of buf)
                peak = Math.max(peak, Math.abs(x));
            await sleep(10);
        }
        return peak;
    };

    const out = { state: ctx.state, sampleRate: ctx.sampleRate };
    out.firstLayout = await waitFor('first layout', (m) => m.type === 'layout');
    out.quiet = await listen(200);

    node.port.postMessage({ type: 'params', values: K.PAGE_PARAMS });
    node.port.postMessage({ type: 'config', cfg: Object.assign({}, K.DEFAULT_CFG, { size: 40 }) });
    out.layout = await waitFor('second layout', (m) => m.type === 'layout' && m.version === 2);

    // Frames per second of rendered audio (not of wall-clock time, which a busy machine stretches).
    msgs.length = 0;
    const t0 = ctx.currentTime;
    await sleep(1500);
    const span = ctx.currentTime - t0;
    out.framesPerSecond = msgs.filter((m) => m.type === 'frame').length / span;

    node.port.postMessage({ type: 'param', name: 'pos', value: 0.6 });
    node.port.postMessage({ type: 'trigger' });
    out.frame = await waitFor('frame after the hit', (m) => m.type === 'frame' && m.hits === 1);
    out.loud = await listen(300);

    node.port.postMessage({ type: 'trigger', kind: 'choke' });
    out.choked = await waitFor('choked frame', (m) => m.type === 'frame' && m.choke === 1);
    node.port.postMessage({ type: 'release', kind: 'choke' });
    node.port.postMessage({ type: 'trigger', kind: 'rim', vel: 0.9 });
    out.released = await waitFor('frame after the release', (m) => m.type === 'frame' && m.hits === 2);

    const worker = new Worker(korvendWorkerURL());
    const cfg = { body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 26 };
    out.reply = await new Promise((resolve, reject) =>
    {
        worker.onmessage = (e) => resolve(e.data);
        worker.onerror = (e) => reject(new Error('worker: ' + e.message));
        worker.postMessage({ id: 41, cfg, sr: ctx.sampleRate });
    });
    out.expectedGain = K.calibrationGain(cfg, ctx.sampleRate);
    worker.terminate();
    out.tables = { bodies: K.BODIES.map((b) => b.name), skins: K.SKINS.map((s) => s.color), air: K.PAGE_PARAMS.air };
    await ctx.close();
    return out;
}
</script>`;

function fixtureDir()
{
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-browser-'));
    fs.writeFileSync(path.join(dir, 'engine.html'),
        `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>engine</title></head><body>\n${engineElements()}\n${CHECKS}\n</body></html>\n`);
    return dir;
}

function serve(dir)
{
    const server = http.createServer((req, res) =>
    {
        const name = path.basename(new URL(req.url, 'http://127.0.0.1').pathname);
        const file = path.join(dir, name);
        if (name !== 'engine.html' || !fs.existsSync(file))
        {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fs.readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function checkReport(r)
{
    assert.equal(r.state, 'running', 'the audio context runs without a sound card');
    const f = r.firstLayout;
    assert.equal(f.version, 1);
    assert.equal(f.N, 24);
    assert.equal(f.f.length, 24);
    assert.equal(f.floor, false);
    assert.equal(f.modes.length, 24);
    assert.deepEqual(f.modes[1], [1, 1, 3.8317]);
    assert.equal(f.f[0], 2400 / 36);
    assert.equal(r.quiet, 0, 'an engine never struck is silent');
    assert.equal(r.layout.f[0], 2400 / 40);
    assert.ok(r.framesPerSecond > 24 && r.framesPerSecond < 36, `${r.framesPerSecond} frames a second`);
    assert.ok(Math.abs(r.frame.pos - 0.6) <= 0.01, `the stroke lands within its scatter of 0.6: ${r.frame.pos}`);
    assert.equal(r.frame.en.length, 24);
    assert.ok(r.frame.glide > 1);
    assert.ok(r.loud > 0.01, `the analyser hears the drum (peak ${r.loud})`);
    // The output stage's ceiling, plus half a float step for the written sample.
    assert.ok(r.loud <= 0.89 / (1 + 0.12 * 0.89) + 1e-7, `the output stage holds the peak (peak ${r.loud})`);
    assert.equal(r.choked.choke, 1);
    assert.equal(r.released.choke, 0);
    assert.ok(Math.abs(r.released.pos - 0.95) <= 0.01, `the rim shot lands within its scatter of 0.95: ${r.released.pos}`);
    assert.deepEqual(r.reply, { id: 41, gain: r.expectedGain });
    assert.ok(r.reply.gain >= CALIB_MIN && r.reply.gain <= CALIB_MAX);
    assert.deepEqual(r.tables.bodies, ['Great drum', 'War drum', 'Frame drum']);
    assert.equal(r.tables.skins[3], '#8a6a44');
    assert.equal(r.tables.air, 0.3);
}

test('the engine in Chromium, from file:// and from http', { timeout: 240000 }, async (t) =>
{
    const dir = fixtureDir();
    const server = await serve(dir);
    const browser = await playwright.chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
    try
    {
        const urls = [
            ['file://', pathToFileURL(path.join(dir, 'engine.html')).href],
            ['http', `http://127.0.0.1:${server.address().port}/engine.html`],
        ];
        for (const [name, url] of urls)
        {
            await t.test(name, async () =>
            {
                const page = await browser.newPage();
                const errors = [];
                page.on('pageerror', (e) => errors.push(e.message));
                try
                {
                    await page.goto(url);
                    const report = await page.evaluate(() => runChecks());
                    checkReport(report);
                    assert.deepEqual(errors, []);
                }
                finally
                {
                    await page.close();
                }
            });
        }
    }
    finally
    {
        await browser.close();
        server.close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
