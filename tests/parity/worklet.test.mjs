// The worklet processor "korvend" and the calibration worker, run from the built page's engine
// text and module in Node's vm: what each message does (checked against the same calls made on an
// Engine directly), the replies and their cadence, and the worker's answers.

import test from 'node:test';
import assert from 'node:assert/strict';

import { BLOCK, drain, loadKorvend, loadWorker, loadWorklet, renderQuantum, send } from './harness.mjs';

// The calibration's range (korvend::CALIBRATION_MIN_GAIN, CALIBRATION_MAX_GAIN).
const CALIB_MIN = 1e-4, CALIB_MAX = 10;

const K = loadKorvend();
const worklet = loadWorklet();

// Renders `blocks` quanta from a processor and, in step, from a bare engine.
function renderBoth(session, engine, blocks)
{
    const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
    for (let b = 0; b < blocks; b++)
    {
        const q = renderQuantum(session);
        engine.process(L, R, BLOCK);
        assert.deepEqual(q.L, L, `left channel differs in block ${b}`);
        assert.deepEqual(q.R, R, `right channel differs in block ${b}`);
    }
}

// Objects from the engine's own realm (a vm context) compared as plain data.
const plain = (v) => structuredClone(v);

// A processor at sr for the length of fn, its port closed afterwards whatever happens.
async function withProcessor(sr, fn)
{
    const s = worklet.create(sr);
    try
    {
        await fn(s);
    }
    finally
    {
        s.page.close();
    }
}

async function replies(session)
{
    await drain(session);
    return session.replies.splice(0);
}

test('a new processor reports its layout: the default drum and the mode table', async () =>
{
    await withProcessor(48000, async (s) =>
    {
        const [layout, ...rest] = await replies(s);
        const e = new K.Engine(48000);
        assert.deepEqual(rest, []);
        assert.deepEqual(layout, { type: 'layout', version: 1, N: 24, f: plain(e.layoutMessage().f), floor: false,
            modes: structuredClone(K.MEMBRANE) });
        assert.equal(layout.f[0], 2400 / 36);
        assert.deepEqual(layout.modes[3], [0, 2, 5.5201]);
    });
});

test('frames come about 30 times a second at every rate, with the ringing state', async () =>
{
    for (const sr of [44100, 48000, 96000])
    {
        await withProcessor(sr, async (s) =>
        {
            await send(s, { type: 'trigger', kind: 'hit', vel: 1 });
            const blocks = Math.round(2 * sr / BLOCK);
            for (let b = 0; b < blocks; b++)
                assert.equal(renderQuantum(s).keep, true);
            const frames = (await replies(s)).filter((m) => m.type === 'frame');
            assert.ok(Math.abs(frames.length - 60) <= 1, `${frames.length} frames in 2 s at ${sr} Hz`);
            const first = frames[0];
            assert.deepEqual(Object.keys(first).sort(), ['boom', 'choke', 'en', 'glide', 'hits', 'pos', 'type', 'version']);
            assert.equal(first.version, 1);
            assert.equal(first.hits, 1);
            assert.ok(Math.abs(first.pos - 0.15) <= 0.01, `the stroke lands within its scatter of 0.15: ${first.pos}`);
            assert.equal(first.choke, 0);
            assert.equal(first.en.length, 24);
            assert.ok(first.glide > 1, 'a full hit raises the pitch');
            assert.ok(first.boom > 0);
            const last = frames[frames.length - 1];
            assert.ok(last.en[0] < first.en[0], 'the energy followers decay');
            assert.ok(last.glide < first.glide, 'the glide sags back');
        });
    }
});

test('every configure is followed by a layout with the new version', async () =>
{
    await withProcessor(48000, async (s) =>
    {
        await replies(s);
        await send(s, { type: 'config', cfg: { body: 'war', skin: 'hair', surface: 'stone', beater: 'fist', size: 20 } });
        await send(s, { type: 'config', cfg: { body: 'war', skin: 'hair', surface: 'stone', beater: 'fist', size: 20 } });
        const layouts = await replies(s);
        assert.deepEqual(layouts.map((m) => [m.type, m.version]), [['layout', 2], ['layout', 3]]);
        assert.equal(layouts[1].f[0], 2400 / 20 * 0.9);
    });
});

// Each message against the engine calls it must amount to, heard over 40 quanta after a hit.
const MESSAGES = [
    ['trigger without fields: a hit at 0.8 at the set position', [{ type: 'trigger' }],
        (e) => e.trigger('hit', 0.8, NaN)],
    ['trigger kind that is not a string: a hit; vel read as a number', [{ type: 'trigger', kind: 3, vel: '0.5' }],
        (e) => e.trigger('hit', 0.5, NaN)],
    ['trigger with a null position: none given', [{ type: 'trigger', kind: 'off', vel: 1, pos: null }],
        (e) => e.trigger('off', 1, NaN)],
    ['trigger vel true, position given', [{ type: 'trigger', kind: 'dead', vel: true, pos: 0.6 }],
        (e) => e.trigger('dead', 1, 0.6)],
    ['param value read from a string', [{ type: 'param', name: 'tension', value: ' 7 st' }, { type: 'trigger' }],
        (e) => { e.setParam('tension', 7); e.trigger('hit', 0.8, NaN); }],
    ['param without a value: 0', [{ type: 'param', name: 'crack' }, { type: 'trigger' }],
        (e) => { e.setParam('crack', 0); e.trigger('hit', 0.8, NaN); }],
    ['param "calib" is applied: the page calibrates its own engine', [{ type: 'param', name: 'calib', value: 2.5 },
        { type: 'trigger' }], (e) => { e.setParam('calib', 2.5); e.trigger('hit', 0.8, NaN); }],
    ['params in their order, unknown names ignored',
        [{ type: 'params', values: { tension: 3, Pos: 0.9, pos: 0.5, damp: '0.4', room: 0.3 } }, { type: 'trigger' }],
        (e) => { e.setParam('tension', 3); e.setParam('pos', 0.5); e.setParam('damp', 0.4); e.trigger('hit', 0.8, NaN); }],
    ['params whose values are not an object: nothing', [{ type: 'params', values: [1, 2] },
        { type: 'params', values: 'tension=3' }, { type: 'trigger' }], (e) => e.trigger('hit', 0.8, NaN)],
    ['a non-finite value keeps the previous one', [{ type: 'param', name: 'damp', value: 0.6 },
        { type: 'param', name: 'damp', value: NaN }, { type: 'param', name: 'damp', value: Infinity }, { type: 'trigger' }],
        (e) => { e.setParam('damp', 0.6); e.trigger('hit', 0.8, NaN); }],
    ['config with a partial, loosely typed drum', [{ type: 'config', cfg: { body: 'frame', size: '16', skin: 7 } },
        { type: 'trigger' }],
        (e) => { e.configure({ ...K.DEFAULT_CFG, body: 'frame', size: 16 }); e.trigger('hit', 0.8, NaN); }],
    ['config without a drum: the default drum', [{ type: 'config', cfg: { body: 'war' } }, { type: 'config' },
        { type: 'trigger' }],
        (e) => { e.configure({ ...K.DEFAULT_CFG, body: 'war' }); e.configure(K.DEFAULT_CFG); e.trigger('hit', 0.8, NaN); }],
    ['roll and its release', [{ type: 'trigger', kind: 'roll', vel: 0.7 }, { type: 'release', kind: 'roll' },
        { type: 'trigger', kind: 'roll', vel: 0.9 }],
        (e) => { e.trigger('roll', 0.7, NaN); e.release('roll'); e.trigger('roll', 0.9, NaN); }],
    ['choke, its release, and releases that do nothing', [{ type: 'trigger' }, { type: 'trigger', kind: 'choke' },
        { type: 'release' }, { type: 'release', kind: 'hit' }, { type: 'release', kind: 5 }],
        (e) => { e.trigger('hit', 0.8, NaN); e.trigger('choke', 0.8, NaN); }],
    ['unknown and malformed messages: nothing', [{ type: 'trigger' }, { type: 'bogus' }, 'trigger', null, 7,
        { kind: 'hit' }], (e) => e.trigger('hit', 0.8, NaN)],
];

test('each message does what the engine calls it stands for', async (t) =>
{
    for (const [name, msgs, calls] of MESSAGES)
    {
        await t.test(name, () => withProcessor(48000, async (s) =>
        {
            const e = new K.Engine(48000);
            for (const m of msgs)
                await send(s, m);
            calls(e);
            renderBoth(s, e, 40);
            assert.deepEqual(plain(s.proc.engine.layoutMessage()), plain(e.layoutMessage()));
            assert.deepEqual(plain(s.proc.engine.frameMessage()), plain(e.frameMessage()));
        }));
    }
});

test('a mono or missing output still renders and advances the drum', async () =>
{
    await withProcessor(48000, async (s) =>
    {
        const e = new K.Engine(48000);
        await send(s, { type: 'trigger' });
        e.trigger('hit', 0.8, NaN);
        const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK), mono = new Float32Array(BLOCK);
        assert.equal(s.proc.process([], [[mono]], {}), true);
        e.process(L, R, BLOCK);
        assert.deepEqual(mono, L);
        assert.equal(s.proc.process([], [], {}), true);
        e.process(L, R, BLOCK);
        renderBoth(s, e, 4);
    });
});

test('the calibration worker answers with the request id and the measured gain', () =>
{
    const worker = loadWorker();
    const cases = [
        [{ id: 1, cfg: { body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 26 }, sr: 44100 },
            K.calibrationGain({ body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 26 }, 44100)],
        [{ id: 'b', cfg: { body: 'frame', size: '14' }, sr: '48000' },
            K.calibrationGain({ ...K.DEFAULT_CFG, body: 'frame', size: 14 }, 48000)],
        [{ id: 3, cfg: null }, K.calibrationGain(K.DEFAULT_CFG, 48000)],
    ];
    for (const [request, gain] of cases)
    {
        const reply = plain(worker.ask(request));
        assert.deepEqual(reply, { id: request.id, gain });
        assert.ok(gain >= CALIB_MIN && gain <= CALIB_MAX);
    }
    // The same drum measures the same every time.
    assert.equal(worker.ask(cases[0][0]).gain, cases[0][1]);
    // A rate no audio context runs is not measured: the level stays where it is.
    for (const sr of [0, -48000, NaN, 1e12, 'fast'])
        assert.deepEqual(plain(worker.ask({ id: 9, cfg: {}, sr })), { id: 9, gain: 1 });
    // Anything but an object gets no reply.
    assert.equal(worker.ask('calibrate'), undefined);
    assert.equal(worker.ask(null), undefined);
});

test('the worker measures the drum with the sound the request carries', () =>
{
    const worker = loadWorker();
    const cfg = { ...K.DEFAULT_CFG, body: 'war', skin: 'goat', beater: 'stick', size: 22 };
    const plainGain = worker.ask({ id: 1, cfg, sr: 48000 }).gain;
    // A louder head is turned down; the volume, a pitch bend and a stale calibration are no part
    // of the drum's sound; names the engine does not know, and values that are no numbers, change
    // nothing.
    const cases = [
        [{ headLevel: 1.8 }, (g) => g < plainGain],
        [{ headLevel: '1.8' }, (g) => g === K.calibrationGain(cfg, 48000, { headLevel: 1.8 })],
        [{ master: 2, bend: 2, calib: 5 }, (g) => g === plainGain],
        [{ room: 1, loudness: 9, headLevel: null, crack: {} }, (g) => g === plainGain],
    ];
    for (const [params, holds] of cases)
    {
        const reply = worker.ask({ id: 2, cfg, params, sr: 48000 });
        assert.equal(reply.gain, K.calibrationGain(cfg, 48000, params));
        assert.ok(holds(reply.gain), `${JSON.stringify(params)}: ${reply.gain} against ${plainGain}`);
    }
});

test('the measured gain follows the drum: a quiet drum is raised more than a loud one', () =>
{
    const soft = K.calibrationGain({ ...K.DEFAULT_CFG, body: 'frame', skin: 'hair', beater: 'felt', size: 12 }, 48000);
    const loud = K.calibrationGain({ ...K.DEFAULT_CFG, body: 'great', beater: 'stick', size: 72 }, 48000);
    assert.ok(soft > loud, `${soft} vs ${loud}`);
});

test('the engine renders the same however the samples are split into calls', () =>
{
    // A drum with everything moving: hand noise, snare, a roll, a flam and the glide.
    const setup = (e) =>
    {
        e.configure({ ...K.DEFAULT_CFG, body: 'war', beater: 'hand', size: 20 });
        e.setParam('snare', 0.8);
        e.setParam('glide', 0.7);
        e.trigger('flam', 1, NaN);
        e.trigger('roll', 0.9, NaN);
    };
    const total = 9000;
    const whole = new K.Engine(44100);
    setup(whole);
    const refL = new Float32Array(total), refR = new Float32Array(total);
    for (let i = 0; i < total; i += BLOCK)
        whole.process(refL.subarray(i, i + BLOCK), refR.subarray(i, i + BLOCK), Math.min(BLOCK, total - i));

    for (const sizes of [[1], [7, 1, 300], [129, 31], [1000], [5000, 4000]])
    {
        const e = new K.Engine(44100);
        setup(e);
        const L = new Float32Array(total), R = new Float32Array(total);
        for (let i = 0, k = 0; i < total; k++)
        {
            const n = Math.min(sizes[k % sizes.length], total - i);
            e.process(L.subarray(i, i + n), R.subarray(i, i + n), n);
            i += n;
        }
        assert.deepEqual(L, refL, `left channel in calls of ${sizes}`);
        assert.deepEqual(R, refR, `right channel in calls of ${sizes}`);
    }

    // What comes next, and the drum's display state, after rendering the same samples.
    const next = (e) =>
    {
        const L = new Float32Array(700), R = new Float32Array(700);
        e.process(L, R, 700);
        return { L, R, frame: plain(e.frameMessage()) };
    };
    const after = next(whole);

    // Without output arrays the drum advances exactly as if it had written.
    const blind = new K.Engine(44100);
    setup(blind);
    blind.process(null, null, 4000);
    blind.process(null, new Float32Array(5000), 5000);
    assert.deepEqual(next(blind), after);

    // Nothing at all for a count below one.
    const idle = new K.Engine(44100);
    setup(idle);
    idle.process(new Float32Array(4), new Float32Array(4), 0);
    idle.process(null, null, -5);
    const L = new Float32Array(total), R = new Float32Array(total);
    idle.process(L, R, total);
    assert.deepEqual(L, refL);
    assert.deepEqual(R, refR);
});

test('a name of any text reaches the engine whole: long, non-ASCII, with a NUL', async () =>
{
    // Each message names something the engine does not know, so each must sound as the first
    // row of its table; a name cut short or read up to a NUL would turn into a known one.
    const cases = [
        [{ type: 'config', cfg: { body: 'war\u0000x', size: 30 } }, (e) => e.configure({ body: 'great', size: 30 })],
        [{ type: 'config', cfg: { body: 'frame' + 'e'.repeat(5000) } }, (e) => e.configure({})],
        [{ type: 'config', cfg: { skin: 'h\u00e4ir', beater: 'stick\ud83e\udd41' } },
            (e) => e.configure({ skin: 'cowhide', beater: 'felt' })],
        [{ type: 'param', name: 'crack\u0000', value: 1 }, () => {}],
        [{ type: 'trigger', kind: 'rim\u0000', vel: 1 }, (e) => e.trigger('x', 1, NaN)],
    ];
    for (const [msg, calls] of cases)
    {
        await withProcessor(48000, async (s) =>
        {
            const e = new K.Engine(48000);
            await send(s, msg);
            await send(s, { type: 'trigger', kind: 'hit', vel: 0.9 });
            calls(e);
            e.trigger('hit', 0.9, NaN);
            renderBoth(s, e, 20);
        });
    }
});

test('rendering allocates nothing: the views onto the module memory are made once', async () =>
{
    await withProcessor(48000, async (s) =>
    {
        await send(s, { type: 'trigger', kind: 'roll', vel: 1 });
        renderQuantum(s);
        const engine = s.proc.engine;
        const views = [engine.viewL, engine.viewR];
        for (let b = 0; b < 200; b++)
            renderQuantum(s);
        assert.equal(engine.viewL, views[0]);
        assert.equal(engine.viewR, views[1]);
    });
});

test('a memory that grows is seen: a name of megabytes, then a burst of strokes', async () =>
{
    await withProcessor(48000, async (s) =>
    {
        const e = new K.Engine(48000);
        renderQuantum(s);
        e.process(null, null, BLOCK);
        const before = s.proc.engine.viewL;
        // A name far larger than the module's memory moves the memory on; the engine then
        // renders on from views onto the new memory.
        const name = 'goat' + 'x'.repeat(6 << 20);
        s.page.postMessage({ type: 'config', cfg: { skin: name } });
        e.configure({ skin: 'cowhide' });
        for (let i = 0; i < 3000; i++)
        {
            s.page.postMessage({ type: 'trigger', kind: 'flam', vel: 0.5 });
            e.trigger('flam', 0.5, NaN);
        }
        // Every stroke is handled before the message that follows them.
        await new Promise((resolve) =>
        {
            s.node.addEventListener('message', (m) => m.data.type === 'param' && resolve());
            s.page.postMessage({ type: 'param', name: 'crack', value: 0.5 });
        });
        renderBoth(s, e, 40);
        assert.notEqual(s.proc.engine.viewL, before, 'the output views were made again');
        assert.equal(s.proc.engine.viewL.buffer.byteLength > 0, true);
    });
});
