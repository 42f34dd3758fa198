// Real-time factor of the page's script engine in Node: the default drum at 48 kHz, struck with a
// hit every 0.25 s, rendered in 128-sample quanta as the audio worklet renders it.
//
//   node tools/parity/bench-script-engine.mjs [seconds-of-audio] [sample-rate]
//
// Prints the best of several runs for the engine alone and for the worklet processor (the engine
// text run as a worklet module in a vm context, with its message port and frames). The goal is
// at least 50 times real time.

import { loadWorklet, engineText, renderQuantum } from '../../tests/parity/harness.mjs';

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

function best(label, render)
{
    render(Math.ceil(blocks / 4)); // warm up the optimising compiler
    let factor = 0;
    for (let r = 0; r < RUNS; r++)
        factor = Math.max(factor, (blocks * BLOCK / sr) * 1000 / cpuMs(() => render(blocks)));
    console.log(`${label.padEnd(34)} ${factor.toFixed(1)} x real time`);
    return factor;
}

// The engine as the page evaluates it (function body).
const K = new Function(engineText() + '\nreturn KORVEND;')();
const engine = new K.Engine(sr);
const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
console.log(`default drum, ${sr} Hz, a hit every 0.25 s, ${seconds} s of audio per run, best of ${RUNS}`);
best('engine', (n) =>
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
best('worklet processor (vm context)', (n) =>
{
    for (let b = 0; b < n; b++)
    {
        if (b % every === 0)
            session.proc.engine.trigger('hit', 0.8, NaN);
        renderQuantum(session);
    }
});
session.page.close();
