// Runs the page's engine outside a browser: the engine text and its WebAssembly module are taken
// from the built page (KORVEND_PAGE, which CTest sets; build/page/index.html otherwise) and run in
// a Node vm context the three ways the page runs them (function body, audio worklet module with a
// stub AudioWorkletProcessor and a real MessageChannel port, calibration worker with a stub
// worker scope). playSequence() plays the same command language as tools/parity/korvend_parity.

import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PAGE = process.env.KORVEND_PAGE || path.join(ROOT, 'build/page/index.html');
export const BLOCK = 128;
if (!fs.existsSync(PAGE))
    throw new Error(`no built page at ${PAGE}: build the target korvend_page first`);

// The text of one script element of the page, by id.
export function scriptText(id, html = fs.readFileSync(PAGE, 'utf8'))
{
    const open = new RegExp(`<script[^>]*\\bid="${id}"[^>]*>`);
    const m = open.exec(html);
    if (!m)
        throw new Error(`no <script id="${id}"> in the page`);
    const start = m.index + m[0].length;
    return html.slice(start, html.indexOf('</script>', start));
}

// The engine text as the page's loader composes it: the module's base64 text, then the engine.
export function engineText(html = fs.readFileSync(PAGE, 'utf8'))
{
    const bytes = scriptText('korvend-engine-module', html).replace(/[^A-Za-z0-9+/=]/g, '');
    if (bytes === '')
        throw new Error(`${PAGE} carries no engine module (built without emscripten?)`);
    return `const KORVEND_MODULE = "${bytes}";\n` + scriptText('korvend-engine', html);
}

// KORVEND as the page gets it: the engine text run as a function body.
export function loadKorvend(text = engineText())
{
    const ctx = vm.createContext({});
    return vm.runInContext(`(function () {\n${text}\nreturn KORVEND;\n})()`, ctx, { filename: 'korvend-engine.js' });
}

// The engine text as an audio worklet module. Returns a factory of processors: each call makes a
// processor at the given rate with a fresh MessageChannel; `page` is the page's end of the port.
export function loadWorklet(text = engineText())
{
    const registered = new Map();
    let nextPort = null;
    class AudioWorkletProcessor
    {
        constructor() { this.port = nextPort; }
    }
    const ctx = vm.createContext({
        AudioWorkletProcessor,
        registerProcessor(name, cls) { registered.set(name, cls); },
        sampleRate: 48000,
    });
    vm.runInContext(text, ctx, { filename: 'korvend-worklet.js' });
    return {
        registered,
        create(sr)
        {
            const Proc = registered.get('korvend');
            const channel = new MessageChannel();
            const replies = [];
            channel.port1.onmessage = (e) => replies.push(e.data);
            ctx.sampleRate = sr;
            nextPort = channel.port2;
            const proc = new Proc({ numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
            nextPort = null;
            return { proc, page: channel.port1, node: channel.port2, replies };
        },
    };
}

// Posts a message from the page to the processor and waits until the processor has handled it.
export function send(session, msg)
{
    return new Promise((resolve) =>
    {
        session.node.addEventListener('message', () => resolve(), { once: true });
        session.page.postMessage(msg);
    });
}

// Waits until every reply the processor has posted so far has reached the page's end.
export function drain(session)
{
    return new Promise((resolve) =>
    {
        const mark = {};
        const prev = session.page.onmessage;
        session.page.onmessage = (e) =>
        {
            if (e.data && e.data.type === '__drained')
            {
                session.page.onmessage = prev;
                resolve(mark);
            }
            else
                prev(e);
        };
        session.node.postMessage({ type: '__drained' });
    });
}

// Renders one 128-sample quantum the way the audio thread calls the processor.
export function renderQuantum(session)
{
    const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
    const keep = session.proc.process([], [[L, R]], {});
    return { L, R, keep };
}

// The engine text as a calibration worker: returns ask(request) -> the worker's reply.
export function loadWorker(text = engineText())
{
    class WorkerGlobalScope {}
    const self = Object.create(WorkerGlobalScope.prototype);
    const out = [];
    self.postMessage = (m) => out.push(m);
    const ctx = vm.createContext({ WorkerGlobalScope, self });
    vm.runInContext(text, ctx, { filename: 'korvend-worker.js' });
    return {
        self,
        ask(request)
        {
            // Structured clone, as postMessage does on the way in.
            self.onmessage({ data: structuredClone(request) });
            return out.shift();
        },
    };
}

function num(s)
{
    const t = s.toLowerCase();
    if (t === 'nan')
        return NaN;
    if (t === 'inf' || t === '+inf')
        return Infinity;
    if (t === '-inf')
        return -Infinity;
    return parseFloat(s);
}

// NAME=VALUE words as an object of numbers.
function namedValues(words)
{
    const values = {};
    for (const kv of words)
    {
        const eq = kv.indexOf('=');
        values[kv.slice(0, eq)] = num(kv.slice(eq + 1));
    }
    return values;
}

function cfgOf(words)
{
    return { body: words[0], skin: words[1], surface: words[2], beater: words[3], size: num(words[4]) };
}

// Plays a sequence through the worklet (and the worker for "calib"). Returns the printed objects
// in order and all rendered samples (per block: 128 left, then 128 right). The engine's inner
// state ("state", "coefs") is not visible through the page's messages; those commands print
// nothing here (the parity tool's WebAssembly build prints them).
export async function playSequence(seq, text = engineText())
{
    const worklet = loadWorklet(text);
    const worker = loadWorker(text);
    const lines = [];
    const chunks = [];
    let session = null;
    let calibId = 0;

    const flush = async () =>
    {
        if (session)
        {
            await drain(session);
            lines.push(...session.replies.splice(0));
        }
    };

    for (const raw of seq.split('\n'))
    {
        const words = raw.replace(/#.*/, '').trim().split(/\s+/).filter(Boolean);
        if (words.length === 0)
            continue;
        const [cmd, ...a] = words;
        switch (cmd)
        {
        case 'engine':
            await flush();
            if (session)
                session.page.close();
            session = worklet.create(num(a[0]));
            break;
        case 'calib':
        {
            await flush();
            const id = ++calibId;
            const reply = worker.ask({ id, cfg: cfgOf(a), params: namedValues(a.slice(6)), sr: num(a[5]) });
            if (reply.id !== id)
                throw new Error(`calibration reply carries id ${reply.id}, asked ${id}`);
            lines.push({ type: 'calib', gain: reply.gain });
            break;
        }
        case 'config':
            await send(session, { type: 'config', cfg: cfgOf(a) });
            break;
        case 'param':
            await send(session, { type: 'param', name: a[0], value: num(a[1]) });
            break;
        case 'params':
            await send(session, { type: 'params', values: namedValues(a) });
            break;
        case 'trigger':
        {
            // "none": the message carries no position at all.
            const msg = { type: 'trigger', kind: a[0], vel: num(a[1]) };
            if (a[2] !== 'none')
                msg.pos = num(a[2]);
            await send(session, msg);
            break;
        }
        case 'release':
            await send(session, { type: 'release', kind: a[0] });
            break;
        case 'render':
            for (let b = 0, n = parseInt(a[0], 10); b < n; b++)
            {
                const { L, R } = renderQuantum(session);
                chunks.push(L, R);
            }
            break;
        case 'state':
        case 'coefs':
            break;
        default:
            throw new Error(`unknown command ${cmd}`);
        }
    }
    await flush();
    if (session)
        session.page.close();
    const samples = new Float32Array(chunks.length * BLOCK);
    chunks.forEach((c, i) => samples.set(c, i * BLOCK));
    return { lines, samples };
}
