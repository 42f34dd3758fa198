// Playing the page: click-to-strike, pads, the computer keyboard and Web MIDI.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, startAudio, sent, clearSent, sleep } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg}: ${a} is not within ${eps} of ${b}`);
const triggers = async (page) => (await sent(page)).filter((m) => m.type === 'trigger' || m.type === 'release');

// A pointer-down on the canvas at `radii` head radii from the centre, along the head's x axis
// (angle 0) or toward its far side (angle 90), `gap` ms after the previous accepted click.
function strike(page, { radii, angle = 0, gap = 400, shift = false })
{
    return page.evaluate(({ radii, angle, gap, shift }) =>
    {
        const { O, ex, ey } = headGeom;
        const a = angle * Math.PI / 180;
        const x = O[0] + (ex[0] - O[0]) * radii * Math.cos(a) + (ey[0] - O[0]) * radii * Math.sin(a);
        const y = O[1] + (ex[1] - O[1]) * radii * Math.cos(a) + (ey[1] - O[1]) * radii * Math.sin(a);
        const r = cv.getBoundingClientRect();
        // The page's clock stands still during the click, so the gap it sees is exactly `gap`
        // however busy the machine (a forced layout or a collection can take milliseconds).
        const now = performance.now();
        const clock = performance.now;
        performance.now = () => now;
        try
        {
            lastClick = now - gap;
            cv.dispatchEvent(new PointerEvent('pointerdown', { clientX: r.left + x, clientY: r.top + y, shiftKey: shift, bubbles: true }));
        }
        finally
        {
            performance.now = clock;
        }
    }, { radii, angle, gap, shift });
}

test('clicking the head strikes there; quicker clicks hit harder; beyond the rim nothing happens', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await page.waitForFunction(() => headGeom !== null);
    const cases = [
        // radii, angle, gap in ms, shift, expected position, expected velocity (null: ignored)
        { radii: 0.5, angle: 0, gap: 200, pos: 0.5, vel: 1.1 - 200 / 900 },
        { radii: 0.25, angle: 90, gap: 90, pos: 0.25, vel: 1 },
        { radii: 0, angle: 0, gap: 675, pos: 0, vel: 0.35 },
        { radii: 0.8, angle: 45, gap: 5000, pos: 0.8, vel: 0.35 },
        { radii: 0.7, angle: 200, gap: 5000, shift: true, pos: 0.7, vel: 1 },
        { radii: 1.01, angle: 0, gap: 400, pos: 0.95, vel: 1.1 - 400 / 900 },
        { radii: 1.019, angle: 270, gap: 400, pos: 0.95, vel: 1.1 - 400 / 900 },
        { radii: 1.05, angle: 0, gap: 400, vel: null },
        { radii: 1.5, angle: 90, gap: 400, vel: null },
    ];
    for (const c of cases)
    {
        const label = `r ${c.radii} at ${c.angle} deg, gap ${c.gap}`;
        await clearSent(page);
        await strike(page, c);
        const msgs = await triggers(page);
        if (c.vel === null)
        {
            assert.deepEqual(msgs, [], label);
            continue;
        }
        assert.equal(msgs.length, 1, label);
        assert.equal(msgs[0].kind, 'hit', label);
        near(msgs[0].pos, c.pos, 0.01, label + ' position');
        near(msgs[0].vel, c.vel, 0.005, label + ' velocity');
    }
    await context.close();
});

test('a click outside the head does not count as the previous click', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await page.waitForFunction(() => headGeom !== null);
    const t0 = await page.evaluate(() => { lastClick = performance.now() - 200; return lastClick; });
    const ev = (radii) => page.evaluate((radii) =>
    {
        const { O, ex } = headGeom;
        const r = cv.getBoundingClientRect();
        cv.dispatchEvent(new PointerEvent('pointerdown', {
            clientX: r.left + O[0] + (ex[0] - O[0]) * radii, clientY: r.top + O[1] + (ex[1] - O[1]) * radii, bubbles: true }));
    }, radii);
    await ev(1.3);
    assert.equal(await page.evaluate(() => lastClick), t0, 'the miss leaves the gap running');
    await clearSent(page);
    await ev(0.3);
    const [m] = await triggers(page);
    assert.ok(m.vel < 1.1 - 200 / 900 + 1e-9, 'the gap is measured from the last accepted click, velocity ' + m.vel);
    await context.close();
});

test('pads: higher is harder; held pads release on pointer up', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const press = (kind, frac, type = 'pointerdown') => page.evaluate(({ kind, frac, type }) =>
    {
        const pad = document.querySelector('.pad[data-kind="' + kind + '"]');
        const r = pad.getBoundingClientRect();
        pad.dispatchEvent(new PointerEvent(type, { clientX: r.left + r.width / 2, clientY: r.bottom - frac * r.height, bubbles: true }));
    }, { kind, frac, type });
    const cases = [['hit', 1, 1], ['hit', 0, 0.3], ['centre', 0.5, 0.65], ['rim', 0.25, 0.475], ['flam', 1.4, 1], ['dead', -0.5, 0.3]];
    for (const [kind, frac, vel] of cases)
    {
        await clearSent(page);
        await press(kind, frac);
        const msgs = await triggers(page);
        assert.equal(msgs.length, 1, kind);
        assert.equal(msgs[0].kind, kind);
        assert.ok(!('pos' in msgs[0]), 'a pad strikes at the Position control');
        near(msgs[0].vel, vel, 1e-6, `${kind} at ${frac}`);
    }
    assert.equal(await page.evaluate(() => { fire('dead', 0.5); return padEls.dead.classList.contains('hit'); }), true, 'a struck pad lights');
    await page.waitForFunction(() => !padEls.dead.classList.contains('hit'), null, { timeout: 2000 });

    for (const kind of ['roll', 'choke'])
    {
        await clearSent(page);
        await press(kind, 0.5);
        assert.equal(await page.evaluate((k) => padEls[k].classList.contains('held'), kind), true);
        await press(kind, 0.5, 'pointerup');
        assert.deepEqual((await triggers(page)).map((m) => m.type + ' ' + m.kind), ['trigger ' + kind, 'release ' + kind]);
        assert.equal(await page.evaluate((k) => padEls[k].classList.contains('held'), kind), false);
    }
    // a held pad let go by a cancelled pointer still releases
    await clearSent(page);
    await press('roll', 0.5);
    await press('roll', 0.5, 'pointercancel');
    assert.deepEqual((await triggers(page)).map((m) => m.type), ['trigger', 'release']);
    await context.close();
});

test('keyboard: the home row plays, Shift is full force, K and L are held, text fields keep their keys', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const cases = [['a', 'hit', 0.75], ['s', 'centre', 0.75], ['D', 'off', 1], ['f', 'edge', 0.75], ['g', 'rim', 0.75],
        ['h', 'dead', 0.75], ['J', 'flam', 1]];
    for (const [key, kind, vel] of cases)
    {
        await clearSent(page);
        await page.keyboard.press(key === key.toUpperCase() ? 'Shift+' + key : key);
        assert.deepEqual(await triggers(page), [{ type: 'trigger', kind, vel }], key);
    }
    await clearSent(page);
    await page.keyboard.press('q');
    await page.keyboard.press('Control+a');
    assert.deepEqual(await triggers(page), [], 'other keys and shortcuts play nothing');

    await clearSent(page);
    await page.keyboard.down('k');
    await page.keyboard.down('k');          // auto-repeat while held
    await page.keyboard.up('k');
    await page.keyboard.down('l');
    await page.keyboard.up('l');
    assert.deepEqual((await triggers(page)).map((m) => m.type + ' ' + m.kind),
        ['trigger roll', 'release roll', 'trigger choke', 'release choke']);

    // a range slider with focus still lets the keys play; the name field does not
    await page.focus('input[data-key="crack"]');
    await clearSent(page);
    await page.keyboard.press('a');
    assert.equal((await triggers(page)).length, 1);
    await page.click('#saveOpen');
    await clearSent(page);
    await page.keyboard.type('kashl');
    await page.keyboard.press('Escape');
    assert.deepEqual(await triggers(page), []);
    assert.equal(await page.isVisible('#saveRow'), false, 'Escape in the field closes the save row');

    await page.click('#helpBtn');
    assert.equal(await page.isVisible('#help'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#help'), false);
    await context.close();
});

// The page inside the plug-in's window plays from the keyboard as well: the view gets the keys
// while it has the focus (the plug-in passes them on inside hosts).
const inHost = { fn: () => { window.__JUCE__ = { initialisationData: { inDaw: [true] } }; } };
const standalone = { fn: () => { window.__JUCE__ = { initialisationData: { inDaw: [false] } }; } };

test('inside a host and alone the keyboard plays, and Escape closes the help', async () =>
{
    for (const [init, inDaw] of [[inHost, true], [standalone, false]])
    {
        const { page, context } = await openPage(browser, { init: [init] });
        await startAudio(page);
        assert.equal(await page.evaluate(() => IN_DAW), inDaw);
        await clearSent(page);
        await page.keyboard.press('a');
        await page.keyboard.down('k');
        await page.keyboard.up('k');
        assert.equal((await triggers(page)).length, 3);
        await page.click('#helpBtn');
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('#help'), false);
        await context.close();
    }
});

// A stand-in for the browser's MIDI access, with inputs the test can play and plug in.
function fakeMidi(mode)
{
    if (mode === 'missing')
    {
        Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { value: undefined, configurable: true });
        return;
    }
    const inputs = new Map();
    const access = { inputs, outputs: new Map(), onstatechange: null };
    const add = (id, name) => inputs.set(id, { id, name, onmidimessage: null });
    add('in-1', 'Fake Keys');
    add('in-2', 'Pads <b>2</b>');
    window.__midi = {
        play(id, bytes) { const h = inputs.get(id).onmidimessage; if (h) h({ data: new Uint8Array(bytes) }); },
        bound() { return Array.from(inputs.values()).map((i) => !!i.onmidimessage); },
        plug(id, name) { if (name) add(id, name); else inputs.delete(id); if (access.onstatechange) access.onstatechange({}); },
    };
    Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
        configurable: true,
        value: () => (mode === 'refuse' ? Promise.reject(new DOMException('Permission denied', 'SecurityError')) : Promise.resolve(access)),
    });
}

test('Web MIDI: notes by pitch class, held notes, controllers, pressure and bend', async () =>
{
    const { page, context } = await openPage(browser, { init: [{ fn: fakeMidi, arg: 'ok' }] });
    await startAudio(page);
    await page.waitForFunction(() => document.getElementById('midiStatus').textContent.startsWith('Connected'));
    assert.equal(await page.textContent('#midiStatus'), 'Connected: Fake Keys, Pads <b>2</b>.');
    assert.equal(await page.getAttribute('#midiPill', 'title'), 'Fake Keys, Pads <b>2</b>');
    assert.equal(await page.evaluate(() => document.getElementById('midiDot').classList.contains('on')), true);
    assert.deepEqual(await page.$$eval('#midiIn option', (os) => os.map((o) => o.textContent)), ['All inputs', 'Fake Keys', 'Pads <b>2</b>']);

    const play = (bytes, id = 'in-1') => page.evaluate(([b, i]) => window.__midi.play(i, b), [bytes, id]);
    const notes = [[60, 'hit'], [62, 'centre'], [64, 'off'], [65, 'edge'], [67, 'rim'], [69, 'dead'], [71, 'flam'],
        [66, 'flam'], [36, 'hit'], [127, 'rim'], [0, 'hit']];
    for (const [note, kind] of notes)
    {
        await clearSent(page);
        await play([0x93, note, 100]);             // any channel
        assert.deepEqual(await triggers(page), [{ type: 'trigger', kind, vel: 100 / 127 }], 'note ' + note);
    }
    assert.equal(await page.evaluate(() =>
    {
        window.__midi.play('in-1', [0xf8]);
        return document.getElementById('midiDot').classList.contains('flash');
    }), true, 'any message lights the dot');
    await page.waitForFunction(() => !document.getElementById('midiDot').classList.contains('flash'), null, { timeout: 2000 });

    // roll and choke are held while the key is down; note-off by status or by velocity 0
    await clearSent(page);
    await play([0x90, 61, 127]);
    await play([0x90, 63, 64]);
    await play([0x80, 61, 0]);
    await play([0x90, 63, 0]);
    await play([0x80, 60, 0]);                     // a struck note has nothing to release
    assert.deepEqual((await triggers(page)).map((m) => m.type + ' ' + m.kind + (m.vel ? ' ' + m.vel.toFixed(3) : '')),
        ['trigger roll 1.000', 'trigger choke 0.504', 'release roll', 'release choke']);

    // the mod wheel moves the strike position without marking the sound edited
    await clearSent(page);
    assert.equal(await page.evaluate(() => state.edited), false);
    await play([0xb0, 1, 127]);
    assert.deepEqual(await sent(page), [{ type: 'param', name: 'pos', value: 0.95 }]);
    assert.equal(await page.evaluate(() => ctlEls.pos.val.textContent), 'edge');
    assert.equal(await page.evaluate(() => state.params.pos), 0.95);
    assert.equal(await page.isVisible('#edited'), false);
    await page.evaluate(() => markEdited());
    await play([0xb0, 1, 0]);
    assert.equal(await page.isVisible('#edited'), true, 'and leaves an edited sound edited');

    await clearSent(page);
    await play([0xb0, 64, 127]);
    await play([0xb0, 64, 10]);
    await play([0xd0, 127]);
    await play([0xe0, 0, 64]);
    await play([0xe0, 127, 127]);
    await play([0xe0, 0, 0]);
    await play([0xb0, 7, 100]);                    // other controllers are ignored
    await play([0xf8]);
    const got = await sent(page);
    assert.deepEqual(got.slice(0, 3), [{ type: 'trigger', kind: 'choke', vel: 1 }, { type: 'release', kind: 'choke' },
        { type: 'param', name: 'press', value: 0.8 }]);
    assert.deepEqual(got.slice(3).map((m) => m.name), ['bend', 'bend', 'bend']);
    near(got[3].value, 0, 1e-12, 'centre bend');
    near(got[4].value, 2 * 8191 / 8192, 1e-12, 'full up');
    near(got[5].value, -2, 1e-12, 'full down');
    assert.equal(got.length, 6);
    await context.close();
});

test('Web MIDI: choosing an input binds only it; devices coming and going rebind', async () =>
{
    const { page, context } = await openPage(browser, { init: [{ fn: fakeMidi, arg: 'ok' }] });
    await startAudio(page);
    await page.waitForFunction(() => document.getElementById('midiStatus').textContent.startsWith('Connected'));
    assert.deepEqual(await page.evaluate(() => window.__midi.bound()), [true, true]);
    await page.click('#helpBtn');
    await page.selectOption('#midiIn', 'in-2');
    assert.deepEqual(await page.evaluate(() => window.__midi.bound()), [false, true]);
    await page.evaluate(() => window.__midi.plug('in-3', 'Later'));
    assert.deepEqual(await page.evaluate(() => window.__midi.bound()), [false, true, false], 'the choice survives a new device');
    assert.equal(await page.textContent('#midiStatus'), 'Connected: Fake Keys, Pads <b>2</b>, Later.');
    await page.evaluate(() => window.__midi.plug('in-2'));
    assert.equal(await page.inputValue('#midiIn'), 'all', 'a vanished choice falls back to all inputs');
    assert.deepEqual(await page.evaluate(() => window.__midi.bound()), [true, true]);
    await page.evaluate(() => { window.__midi.plug('in-1'); window.__midi.plug('in-3'); });
    assert.equal(await page.textContent('#midiStatus'), 'No MIDI inputs found yet.');
    assert.equal(await page.getAttribute('#midiPill', 'title'), 'No MIDI inputs');
    assert.equal(await page.evaluate(() => document.getElementById('midiDot').classList.contains('on')), false);
    await context.close();
});

test('Web MIDI missing or refused is reported in the help panel', async () =>
{
    const cases = [
        ['missing', 'Web MIDI is not available in this browser (use Chrome or Edge).'],
        ['refuse', 'MIDI access refused: Permission denied'],
    ];
    for (const [mode, text] of cases)
    {
        const { page, context } = await openPage(browser, { init: [{ fn: fakeMidi, arg: mode }] });
        await startAudio(page);
        await page.waitForFunction((t) => document.getElementById('midiStatus').textContent === t, text);
        await context.close();
    }
});

// The drum view draws only while something moves: idle it asks for no animation frames and draws
// nothing; a stroke draws at once and goes on until its ring, flash and meter have died away.
test('the idle drum view draws nothing; a stroke draws until it has died away', async () =>
{
    const counting = { fn: () => {
        window.__draws = 0;
        window.__frames = 0;
        const clear = CanvasRenderingContext2D.prototype.clearRect;
        CanvasRenderingContext2D.prototype.clearRect = function (...a)
        {
            if (this.canvas.id === 'cv') window.__draws++;
            return clear.apply(this, a);
        };
        const raf = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (f) => { window.__frames++; return raf(f); };
    } };
    const { page, context } = await openPage(browser, { init: [counting] });
    await startAudio(page);
    const countOver = async (ms) =>
    {
        await page.evaluate(() => { window.__draws = 0; window.__frames = 0; });
        await sleep(ms);
        return page.evaluate(() => ({ draws: window.__draws, frames: window.__frames }));
    };
    let idle = null;
    for (let i = 0; i < 20 && !(idle && idle.draws === 0); i++) idle = await countOver(1000);
    assert.deepEqual(idle, { draws: 0, frames: 0 }, 'the idle view still draws');

    await strike(page, { radii: 0.3 });
    const ringing = await countOver(500);
    assert.ok(ringing.draws >= 10 && ringing.frames >= 10, `a stroke drew ${ringing.draws} frames in 500 ms`);

    const t0 = Date.now();
    let after = ringing;
    while (after.draws > 0 && Date.now() - t0 < 60000) after = await countOver(1000);
    assert.deepEqual(after, { draws: 0, frames: 0 }, 'the view kept drawing after the stroke died away');
    console.log(`drum view: idle again ${((Date.now() - t0) / 1000).toFixed(0)} s after the stroke`);
    await context.close();
});

// The head drawn with and without a strike, as the player sees it: the pixels inside the head
// whose brightness changed by 30 levels or more, their share of the head and their centre, in
// head radii from the head's centre along its x and y axes.
function strikeSeen({ frames, where })
{
    const L = state.layout;
    node.port.onmessage = null;                     // only the test's frames from here on
    const still = { type: 'frame', version: L.version, en: new Array(L.N).fill(0), glide: 1, hits: lastHits, pos: where.pos, boom: 0, choke: 0 };
    state.frame = still;
    flashes = [];
    drawFrame(0);
    const grab = () => g2.getImageData(0, 0, canvas.width, canvas.height).data;
    const base = grab();
    const { O, ex, ey } = headGeom;
    const rx = ex[0] - O[0], ry = O[1] - ey[1];
    const seen = (img) =>
    {
        let n = 0, inside = 0, sx = 0, sy = 0;
        for (let y = Math.floor(O[1] - ry); y <= O[1] + ry; y++)
            for (let x = Math.floor(O[0] - rx); x <= O[0] + rx; x++)
            {
                const u = (x + 0.5 - O[0]) / rx, v = (O[1] - y - 0.5) / ry;
                if (u * u + v * v > 0.9) continue;      // inside the rim
                inside++;
                const k = 4 * (y * canvas.width + x);
                const luma = (d) => 0.299 * d[k] + 0.587 * d[k + 1] + 0.114 * d[k + 2];
                if (Math.abs(luma(img) - luma(base)) >= 30) { n++; sx += u; sy += v; }
            }
        return { share: n / inside, u: n ? sx / n : null, v: n ? sy / n : null };
    };
    // a stroke arrives; then the view is drawn at each time after it
    if (where.click)
    {
        lastClickAt = null;
        const a = where.angle * Math.PI / 180;
        const r = cv.getBoundingClientRect();
        cv.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true,
            clientX: r.left + O[0] + (ex[0] - O[0]) * where.pos * Math.cos(a) + (ey[0] - O[0]) * where.pos * Math.sin(a),
            clientY: r.top + O[1] + (ex[1] - O[1]) * where.pos * Math.cos(a) + (ey[1] - O[1]) * where.pos * Math.sin(a) }));
    }
    state.frame = Object.assign({}, still, { hits: still.hits + 1 });
    const out = [];
    let t = 0;
    for (const at of frames)
    {
        drawFrame(at - t);                          // the view moves on to `at` seconds, then is drawn there
        t = at;
        drawFrame(0);
        out.push(Object.assign({ at }, seen(grab())));
    }
    return out;
}

test('a strike shows clearly on the head, where it landed, on a light hide and a dark one, and fades within a second', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const cases = [
        // preset (its skin), how the stroke came, where: position and angle on the head
        ['Great Drum', { pos: 0.5, angle: 0 }],
        ['Korvend Barrel', { pos: 0.5, angle: 0 }],
        ['Great Drum', { pos: 0.6, angle: 90, click: true }],
        ['Korvend Barrel', { pos: 0.4, angle: 225, click: true }],
    ];
    for (const [preset, where] of cases)
    {
        const label = `${preset}, ${where.click ? 'a click' : 'a pad'} at ${where.pos} radii, ${where.angle} degrees`;
        await page.locator('#preList .pre', { hasText: new RegExp('^' + preset + '$') }).click();
        await page.waitForFunction(() => state.frame !== null && lastHits !== null && basis && basis.version === state.layout.version);
        await sleep(200);
        const seen = await page.evaluate(strikeSeen, { frames: [0, 0.1, 0.3, 1.2], where });
        for (const s of seen.slice(0, 3))
        {
            assert.ok(s.share >= 0.02, `${label}: at ${s.at} s the strike changed ${(100 * s.share).toFixed(2)} % of the head`);
            const a = where.angle * Math.PI / 180;
            const off = Math.hypot(s.u - where.pos * Math.cos(a), s.v - where.pos * Math.sin(a));
            assert.ok(off < 0.25, `${label}: at ${s.at} s the strike is seen ${off.toFixed(2)} radii from where it landed`);
        }
        assert.ok(seen[3].share < 0.001, `${label}: still ${(100 * seen[3].share).toFixed(2)} % after ${seen[3].at} s`);
        await page.evaluate(() => { node.port.onmessage = onEngine; });
    }
    await context.close();
});
