// Real-time factor of the page's engine (the C++ engine compiled to WebAssembly, from the built
// page): the default drum at 48 kHz, struck with a hit every 0.25 s, rendered in 128-sample quanta
// as the audio worklet renders it.
//
//   node tools/parity/bench-page-engine.mjs [seconds-of-audio] [sample-rate]
//
// Prints the best of several runs in Node, for the engine alone and for the worklet processor (the
// engine text run as a worklet module in a vm context, with its message port and frames), and in
// Chromium's audio worklet scope two ways:
//   - the engine alone, run by a processor of this benchmark's own in the same worklet module as
//     the page's (the page's engine text with the loader's module), timed there once warm;
//   - the page's processor "korvend" in an offline audio context rendering as fast as it can, the
//     strokes coming from a held roll at four strokes a second; this includes compiling the
//     module, which every new context does again.
// The goal is at least 150 times real time. KORVEND_PAGE names the built page
// (build/page/index.html by default).

import { loadKorvend, loadWorklet, renderQuantum, PAGE } from '../../tests/parity/harness.mjs';
import { launch } from '../../tests/page/browser.mjs';
import { pathToFileURL } from 'node:url';

const seconds = Number(process.argv[2] || 20);
const sr = Number(process.argv[3] || 48000);
const RUNS = 5;
const BLOCK = 128;
const blocks = Math.ceil(seconds * sr / BLOCK);
const every = Math.round(0.25 * sr / BLOCK);

function cpuMs(fn)
{
    const t0 = process.cpuUsage();
    fn();
    const t = process.cpuUsage(t0);
    return (t.user + t.system) / 1000;
}

function report(label, factor)
{
    console.log(`${label.padEnd(40)} ${factor.toFixed(1)} x real time`);
}

function best(label, render)
{
    render(Math.ceil(blocks / 4)); // warm up the optimising compiler
    let factor = 0;
    for (let r = 0; r < RUNS; r++)
        factor = Math.max(factor, (blocks * BLOCK / sr) * 1000 / cpuMs(() => render(blocks)));
    report(label, factor);
    return factor;
}

// The engine as the page evaluates it (function body).
const K = loadKorvend();
const engine = new K.Engine(sr);
const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
console.log(`default drum, ${sr} Hz, a hit every 0.25 s, ${seconds} s of audio per run, best of ${RUNS}`);
best('Node: engine', (n) =>
{
    for (let b = 0; b < n; b++)
    {
        if (b % every === 0)
            engine.trigger('hit', 0.8, NaN);
        engine.process(L, R, BLOCK);
    }
});

// The worklet processor: its quanta, output arrays and frames; strokes go to its engine directly,
// since port messages arrive only between turns of the event loop.
const session = loadWorklet().create(sr);
best('Node: worklet processor (vm context)', (n) =>
{
    for (let b = 0; b < n; b++)
    {
        if (b % every === 0)
            session.proc.engine.trigger('hit', 0.8, NaN);
        renderQuantum(session);
    }
});
session.page.close();

// Runs inside the worklet scope: the same loop as "Node: engine" above, timed with Date.now (the
// scope has no performance clock), after a warm-up that lets the compiler tier up.
const IN_SCOPE = String.raw`
registerProcessor('korvend-bench', class extends AudioWorkletProcessor
{
    constructor(options)
    {
        super();
        const { seconds, runs } = options.processorOptions;
        const sr = sampleRate, BLOCK = 128, blocks = Math.ceil(seconds * sr / BLOCK);
        const every = Math.round(0.25 * sr / BLOCK);
        const e = new KORVEND.Engine(sr);
        const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
        const render = (n) =>
        {
            for (let b = 0; b < n; b++)
            {
                if (b % every === 0)
                    e.trigger('hit', 0.8, NaN);
                e.process(L, R, BLOCK);
            }
        };
        render(blocks);
        let best = 0;
        for (let r = 0; r < runs; r++)
        {
            const t0 = Date.now();
            render(blocks);
            best = Math.max(best, seconds * 1000 / Math.max(1, Date.now() - t0));
        }
        this.port.postMessage(best);
    }
    process() { return false; }
});`;

// Chromium: the page's own loader and worklet, wall-clock time.
const browser = await launch();
try
{
    const page = await browser.newPage();
    await page.goto(pathToFileURL(PAGE).href);
    const inScope = await page.evaluate(async ({ seconds, runs, code }) =>
    {
        const ctx = new OfflineAudioContext(2, 128, 48000);
        const text = korvendEngineText() + '\n' + code;
        await ctx.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(text));
        const node = new AudioWorkletNode(ctx, 'korvend-bench', { numberOfInputs: 0, numberOfOutputs: 1,
            processorOptions: { seconds, runs } });
        return new Promise((resolve) => { node.port.onmessage = (e) => resolve(e.data); });
    }, { seconds, runs: RUNS, code: IN_SCOPE });
    report('Chromium: engine in the worklet scope', inScope);

    let factor = 0;
    for (let r = 0; r < RUNS; r++)
    {
        const ms = await page.evaluate(async ({ seconds, sr }) =>
        {
            const ctx = new OfflineAudioContext(2, Math.ceil(seconds * sr), sr);
            await ctx.audioWorklet.addModule(korvendWorkletURL());
            const node = new AudioWorkletNode(ctx, 'korvend', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
            node.connect(ctx.destination);
            // Everything is set before the render starts: a configure (which leaves a held roll
            // rolling) answers with a layout once the messages before it have been handled.
            const ready = new Promise((resolve) =>
            {
                node.port.onmessage = (e) => { if (e.data.type === 'layout' && e.data.version === 2) resolve(); };
            });
            node.port.postMessage({ type: 'params', values: Object.assign({}, KORVEND.DEFAULT_PARAMS, { rollRate: 4 }) });
            node.port.postMessage({ type: 'trigger', kind: 'roll', vel: 0.8 });
            node.port.postMessage({ type: 'config', cfg: KORVEND.DEFAULT_CFG });
            await ready;
            const t0 = performance.now();
            const out = await ctx.startRendering();
            const ms = performance.now() - t0;
            // The roll plays to the end: the last half second is not silent.
            const left = out.getChannelData(0);
            if (!left.subarray(left.length - (sr >> 1)).some((v) => v !== 0))
                throw new Error('the roll did not play through the offline render');
            return ms;
        }, { seconds, sr });
        factor = Math.max(factor, seconds * 1000 / ms);
    }
    report('Chromium: audio worklet (offline context)', factor);
}
finally
{
    await browser.close();
}
