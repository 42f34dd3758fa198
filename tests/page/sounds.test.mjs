// Saved sounds (save, two-click delete, export, import), their storage and the room length's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, openPage, reopen, startAudio, sent, clearSent, sleep } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SOUND_KEYS = ['heelToe', 'crack', 'pos', 'tension', 'damp', 'glide', 'snare', 'rollRate',
    'flamMs', 'headLevel', 'boomLevel', 'shellLevel', 'snareLevel', 'room'];

const sound = (name, c = { body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 30 }, s = { crack: 0.2 }) => ({ name, c, s });
const stored = (list) => ({ 'korvend.user': JSON.stringify(list) });
const userNames = (page) => page.evaluate(() => userPresets.map((p) => p.name));
const savedRows = (page) => page.$$eval('#preList .pre:has(.del) .nm', (els) => els.map((e) => e.textContent));
const desc = (page) => page.textContent('#preDesc');
const storedList = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('korvend.user')));
const delButton = (page, i) => page.locator('#preList .pre:has(.del) .del').nth(i);
// Two clicks on "x" buttons well within the two seconds, however busy the machine.
const clickTwice = (page, i, j = i) => page.evaluate(([i, j]) =>
{
    document.querySelectorAll('#preList .pre .del')[i].click();
    document.querySelectorAll('#preList .pre .del')[j].click();
}, [i, j]);
const rowOf = (page, i) => page.locator('#preList .pre:has(.del)').nth(i);

async function saveAs(page, name)
{
    await page.click('#saveOpen');
    assert.equal(await page.inputValue('#saveName'), '', 'the field opens empty');
    if (name) await page.fill('#saveName', name);
    await page.press('#saveName', 'Enter');
}

test('saving takes the typed name or the next free number, selects the sound and keeps it across reloads', async () =>
{
    const { page, context } = await openPage(browser, { storage: stored([sound('One'), sound('Two')]) });
    await startAudio(page);
    await page.click('#bodyTiles .tile:has-text("Frame drum")');
    await page.evaluate(() => { const i = document.querySelector('input[data-key="crack"]'); i.value = '0.33'; i.dispatchEvent(new Event('input')); });
    assert.equal(await page.isVisible('#edited'), true);
    await clearSent(page);
    await saveAs(page, '');
    assert.deepEqual(await userNames(page), ['One', 'Two', 'Sound 3']);
    const saved = await page.evaluate(() => userPresets[2]);
    assert.deepEqual(Object.keys(saved.s), SOUND_KEYS, 'the fourteen sound keys, room included');
    assert.equal(saved.s.crack, 0.33);
    assert.equal(saved.c.body, 'frame');
    assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: 2 });
    assert.equal(await page.isVisible('#edited'), false);
    assert.equal(await page.isVisible('#saveRow'), false);
    assert.equal(await page.textContent('#preName'), 'Sound 3');
    assert.deepEqual((await sent(page)).filter((m) => m.type === 'param' && m.name !== 'calib').map((m) => m.name),
        SOUND_KEYS.filter((k) => k !== 'room'), 'loading it re-sends its sound');

    await saveAs(page, '   Low and   dry  ');
    await page.click('#saveOpen');
    await page.fill('#saveName', 'x'.repeat(60));
    await page.click('#saveBtn');
    const names = await userNames(page);
    assert.equal(names[3], 'Low and   dry', 'trimmed');
    assert.equal(names[4], 'x'.repeat(40), 'at most 40 characters typed');
    assert.deepEqual(await page.$$eval('#preList .grp', (els) => els.map((e) => e.textContent)).then((g) => g.at(-1)), 'Saved');
    assert.deepEqual((await storedList(page)).map((p) => p.name), names);
    // the saved configuration is a copy: changing the drum afterwards leaves it alone
    await page.click('#bodyTiles .tile:has-text("War drum")');
    assert.equal(await page.evaluate(() => userPresets[4].c.body), 'frame');

    // a second load of the page, next to the first, finds them
    const again = await reopen(context, (n) => userPresets.length === n, names.length);
    assert.deepEqual(await userNames(again), names);
    assert.deepEqual(await savedRows(again), names);
    await context.close();
});

test('two clicks on x delete a saved sound; the selection follows the list', async () =>
{
    const list = [sound('Alpha'), sound('Beta'), sound('Gamma'), sound('Delta')];
    const { page, context } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);

    // the first click arms and says so, without loading the row
    await rowOf(page, 3).click();
    assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: 3 });
    await delButton(page, 1).click();
    assert.equal(await desc(page), 'Click x again to delete "Beta"');
    assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: 3 }, 'x does not load its row');
    await delButton(page, 1).click();
    assert.deepEqual(await userNames(page), ['Alpha', 'Gamma', 'Delta']);
    assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: 2 }, 'a later selection moves down');
    assert.equal(await page.locator('#preList .pre.sel .nm').textContent(), 'Delta');
    assert.deepEqual((await storedList(page)).map((p) => p.name), ['Alpha', 'Gamma', 'Delta']);
    await page.waitForFunction(() => document.getElementById('preDesc').textContent === '30 inch war drum, goatskin head, felt mallet',
        null, { timeout: 4000 });

    // deleting the selected sound leaves nothing selected and the sound as it was
    await rowOf(page, 2).click();
    await sleep(300);
    const soundNow = () => page.evaluate(() => JSON.stringify(Object.assign({}, state.params, { calib: 0 })));
    const params = await soundNow();
    await clearSent(page);
    await clickTwice(page, 2);
    assert.deepEqual(await userNames(page), ['Alpha', 'Gamma']);
    assert.equal(await page.evaluate(() => state.sel), null);
    assert.equal(await page.locator('#preList .pre.sel').count(), 0);
    assert.equal(await soundNow(), params);
    assert.deepEqual((await sent(page)).filter((m) => m.name !== 'calib'), [], 'nothing re-sent: the sound keeps playing');

    // the arming runs out after two seconds
    await delButton(page, 0).click();
    await page.waitForFunction(() => deleteArmed === null, null, { timeout: 5000 });
    await delButton(page, 0).click();
    assert.deepEqual(await userNames(page), ['Alpha', 'Gamma'], 'a late second click only arms again');

    // an earlier selection keeps its index
    await rowOf(page, 0).click();
    await page.waitForFunction(() => deleteArmed === null, null, { timeout: 5000 });
    await clickTwice(page, 1);
    assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: 0 });
    await clickTwice(page, 0);
    assert.equal(await page.locator('#preList .grp:has-text("Saved")').count(), 0, 'no heading for an empty list');
    await context.close();
});

test('arming one of two sounds with the same name and clicking the other deletes the other', async () =>
{
    const list = [sound('Twin', undefined, { crack: 0.1 }), sound('Twin', undefined, { crack: 0.9 })];
    const { page, context } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);
    await clickTwice(page, 0, 1);
    assert.deepEqual(await page.evaluate(() => userPresets.map((p) => p.s.crack)), [0.1]);
    await context.close();
});

test('export writes the list; importing it appends a copy of every sound', async () =>
{
    const list = [sound('Alpha'), sound('Beta', { body: 'frame', skin: 'hair', beater: 'hand', size: 18 }, { snare: 0.4 })];
    const { page, context } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);
    await page.click('#helpBtn');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportBtn')]);
    assert.equal(download.suggestedFilename(), 'korvend-sounds.json');
    const text = fs.readFileSync(await download.path(), 'utf8');
    assert.equal(text, JSON.stringify({ korvend: 1, sounds: list }, null, 1));

    await page.setInputFiles('#importFile', { name: 'korvend-sounds.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.waitForFunction(() => userPresets.length === 4);
    assert.equal(await desc(page), 'Imported 2 sounds');
    assert.deepEqual(await page.evaluate(() => userPresets.slice(2)), list);
    assert.equal((await storedList(page)).length, 4);
    // the same file again: the picker was cleared, so it reads again
    assert.equal(await page.inputValue('#importFile'), '');
    await page.setInputFiles('#importFile', { name: 'korvend-sounds.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.waitForFunction(() => userPresets.length === 6);
    await context.close();
});

test('import: what counts as a sound, and files that cannot be read', async () =>
{
    const good = sound('Good');
    const cases = [
        // file text, names appended, flash text
        [JSON.stringify([good, sound('Also')]), ['Good', 'Also'], 'Imported 2 sounds'],
        [JSON.stringify({ sounds: [good] }), ['Good'], 'Imported 1 sound'],
        [JSON.stringify({ korvend: 1 }), [], 'Imported 0 sounds'],
        [JSON.stringify({ sounds: 'none' }), [], 'Imported 0 sounds'],
        [JSON.stringify(42), [], 'Imported 0 sounds'],
        [JSON.stringify([good, { name: '', c: { body: 'war' } }, { name: 'No cfg' }, { name: 'Odd body', c: { body: 'tower' } },
            { c: { body: 'war' } }, null, 7, 'text', { name: 5, c: { body: 'war' } }, { name: 'Bare', c: { body: 'frame' } }]),
            ['Good', 'Bare'], 'Imported 2 sounds'],
        ['{"sounds": [', [], 'That file could not be read'],
        ['', [], 'That file could not be read'],
    ];
    const { page, context } = await openPage(browser, { storage: stored([sound('Kept')]) });
    await startAudio(page);
    for (const [text, names, flash] of cases)
    {
        await page.evaluate(() => { userPresets.splice(1); renderPresets(); describe(); });
        await page.setInputFiles('#importFile', { name: 'in.json', mimeType: 'application/json', buffer: Buffer.from(text) });
        await page.waitForFunction((f) => document.getElementById('preDesc').textContent === f, flash);
        assert.deepEqual(await userNames(page), ['Kept', ...names], text.slice(0, 40));
        assert.deepEqual(await savedRows(page), ['Kept', ...names]);
    }
    await context.close();
});

test('imported sounds are outside input: names stay text, bad values and unknown names take the defaults', async () =>
{
    const evil = '<img src=x onerror="window.__pwned=1">';
    const file = JSON.stringify({ korvend: 1, sounds: [
        { name: evil, c: { body: 'frame', skin: 'zebra', beater: 'heel', size: 'huge' },
          s: { crack: 'loud', pos: null, tension: [3], damp: { v: 1 }, rollRate: 0, flamMs: 40, room: '0.9' } },
        { name: 'Sole', c: { body: 'war', beater: 'sole', size: -4 }, s: 'nothing' },
        { name: 'Stranger', c: { body: 'great', beater: 'spoon', skin: 7, size: 1e400 } },
    ] });
    const { page, context, errors } = await openPage(browser);
    await startAudio(page);
    await page.setInputFiles('#importFile', { name: 'in.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await page.waitForFunction(() => userPresets.length === 3);
    assert.deepEqual(await savedRows(page), [evil, 'Sole', 'Stranger']);
    assert.equal(await page.locator('#preList img').count(), 0);

    const defaults = await page.evaluate(() => SOUND_DEFAULTS);
    await sleep(200);
    await clearSent(page);
    await rowOf(page, 0).click();
    assert.equal(await page.textContent('#preName'), evil);
    assert.equal(await page.locator('#titleRow img').count(), 0);
    const p = await page.evaluate(() => state.params);
    for (const k of ['crack', 'pos', 'tension', 'damp', 'room']) assert.equal(p[k], defaults[k], k);
    assert.equal(p.rollRate, 0, 'a finite value is the sound\'s own, the engine guards the roll');
    assert.equal(p.flamMs, 40);
    const params = (await sent(page)).filter((m) => m.type === 'param');
    assert.ok(params.every((m) => typeof m.value === 'number' && isFinite(m.value)));
    await sleep(250);
    const cfgs = (await sent(page)).filter((m) => m.type === 'config').map((m) => m.cfg);
    assert.deepEqual(cfgs, [{ body: 'frame', skin: 'cowhide', surface: 'oak', beater: 'rawhide', size: 36 }]);
    assert.equal(await desc(page), '36 inch frame drum, cowhide head, rawhide mallet');
    assert.deepEqual(await page.$$eval('.tile.sel .lb', (els) => els.map((e) => e.textContent)), ['Frame drum', 'Cowhide', 'Rawhide']);

    const cases = [[1, { body: 'war', skin: 'cowhide', beater: 'rawhide', size: 36 }], [2, { body: 'great', skin: 'cowhide', beater: 'stick', size: 36 }]];
    for (const [i, want] of cases)
    {
        await rowOf(page, i).click();
        const cfg = await page.evaluate(() => state.cfg);
        for (const k of Object.keys(want)) assert.equal(cfg[k], want[k], `sound ${i} ${k}`);
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
});

test('stored sounds that are not a list, and the room length read from storage', async () =>
{
    const lists = [['not json', 0], ['{"a":1}', 0], ['[null, 3, {"name":"Ok","c":{"body":"war"}}]', 1]];
    for (const [text, n] of lists)
    {
        const { page, context, errors } = await openPage(browser, { storage: { 'korvend.user': text } });
        assert.equal(await page.evaluate(() => userPresets.length), n, text);
        assert.equal(await page.locator('#preList .grp:has-text("Saved")').count(), n ? 1 : 0);
        assert.deepEqual(errors, []);
        await context.close();
    }
    const rooms = [['3.4', 3.4, '3.4 s'], ['0.4', 0.4, '0.4 s'], ['5', 5, '5.0 s'], ['7', 2.6, '2.6 s'], ['abc', 2.6, '2.6 s'],
        ['0.39', 2.6, '2.6 s'], ['', 2.6, '2.6 s'], [null, 2.6, '2.6 s']];
    for (const [text, secs, shown] of rooms)
    {
        const { page, context } = await openPage(browser, { storage: text === null ? {} : { 'korvend.roomSize': text } });
        assert.equal(await page.evaluate(() => roomSecs), secs, String(text));
        assert.equal(await page.evaluate(() => ctlEls.roomSize.val.textContent), shown);
        await context.close();
    }
});

test('the room length control stores its value and rebuilds the room once it settles', async () =>
{
    const { page, context } = await openPage(browser, { storage: { 'korvend.roomSize': '3.4' } });
    await startAudio(page);
    const duration = () => page.evaluate(() => convolver.buffer.duration);
    // The hall for a room of `secs`: the engine module's, the plug-in's own, sample for sample.
    const isHall = (secs) => page.evaluate((secs) =>
    {
        const hall = KORVEND.hallImpulse(secs, ctx.sampleRate), b = convolver.buffer;
        const same = (x, y) => x.length === y.length && x.every((v, i) => Object.is(v, y[i]));
        return b.numberOfChannels === 2 && same(b.getChannelData(0), hall.left) && same(b.getChannelData(1), hall.right);
    }, secs);
    const hallSeconds = (secs) => page.evaluate((secs) => KORVEND.hallImpulse(secs, ctx.sampleRate).left.length / ctx.sampleRate, secs);
    const first = await duration();
    assert.ok(await isHall(3.4), 'room of ' + first + ' s, roomSecs ' + await page.evaluate(() => roomSecs));
    // The tail rings on past the room's length (the mid band's ring time) to fade out.
    assert.ok(first > 1.3 * 3.4, 'room of ' + first + ' s');
    await page.evaluate(() =>
    {
        const i = document.querySelector('input[data-key="roomSize"]');
        for (const x of [3, 2, 1.2])
        {
            i.value = String(x);
            i.dispatchEvent(new Event('input'));
        }
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('korvend.roomSize')), '1.2');
    assert.equal(await duration(), first, 'not rebuilt while it moves');
    const settled = await hallSeconds(1.2);
    await page.waitForFunction((d) => Math.abs(convolver.buffer.duration - d) < 1e-9, settled);
    assert.ok(await isHall(1.2));
    assert.equal(await page.isVisible('#edited'), false, 'the room length is not part of a sound');
    assert.equal(await (await reopen(context, () => roomSecs === 1.2)).evaluate(() => roomSecs), 1.2);
    await context.close();
});

// Storage that holds at most `limit` characters a value: beyond it a write throws as a full store
// does, or vanishes without a word as some browsers let it.
function smallStorage([limit, mode])
{
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v)
    {
        if (String(v).length <= limit) return set.call(this, k, v);
        if (mode === 'throw') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
}

test('an import that storage cannot hold says so and keeps what was stored; later saving still works', async () =>
{
    const many = (n) => JSON.stringify({ korvend: 1, sounds: Array.from({ length: n }, (_, i) => sound('Imported ' + i)) });
    const cases = [
        { name: 'a small store that throws', init: [{ fn: smallStorage, arg: [3000, 'throw'] }], n: 60, reload: true },
        { name: 'a small store that drops writes', init: [{ fn: smallStorage, arg: [3000, 'drop'] }], n: 60, reload: true },
        { name: 'a list past what the page offers storage (5.4 million characters)', init: [], n: 60000 },
    ];
    for (const c of cases)
    {
        const { page, context, errors } = await openPage(browser, { storage: stored([sound('Kept')]), init: c.init });
        await startAudio(page);
        await page.setInputFiles('#importFile', { name: 'many.json', mimeType: 'application/json', buffer: Buffer.from(many(c.n)) });
        const want = `Could not store ${c.n} sounds: storage is full or read-only, nothing was imported`;
        await page.waitForFunction((f) => document.getElementById('preDesc').textContent === f, want, { timeout: 30000 });
        assert.deepEqual(await userNames(page), ['Kept'], c.name);
        assert.deepEqual(await savedRows(page), ['Kept'], c.name);
        assert.deepEqual((await storedList(page)).map((p) => p.name), ['Kept'], c.name + ': storage keeps the old list');
        await saveAs(page, 'After');
        assert.deepEqual(await userNames(page), ['Kept', 'After'], c.name);
        // Read again by a second page of the origin. After a file of several megabytes Chromium now
        // and then shows a second file:// page an empty store even though the page never offered
        // the list to storage, so the big file is checked in the first page only.
        if (c.reload)
            assert.deepEqual(await userNames(await reopen(context, (n) => userPresets.length === n, 2)), ['Kept', 'After'],
                             c.name + ': after a reload');
        assert.deepEqual(errors, [], c.name);
        await context.close();
    }
});

test('a sound that storage cannot hold is not saved, and says so', async () =>
{
    for (const mode of ['throw', 'drop'])
    {
        const { page, context } = await openPage(browser, { storage: stored([sound('Kept')]), init: [{ fn: smallStorage, arg: [150, mode] }] });
        await startAudio(page);
        await saveAs(page, 'Too much');
        assert.equal(await desc(page), 'Could not store the sound: storage is full or read-only', mode);
        assert.deepEqual(await userNames(page), ['Kept'], mode);
        assert.deepEqual((await storedList(page)).map((p) => p.name), ['Kept'], mode);
        await context.close();
    }
});

test('stored sounds whose names are no text are left out and the page starts', async () =>
{
    const text = JSON.stringify([{ name: { toString: 1 }, c: { body: 'great' } }, { name: ['x'], c: { body: 'war' } },
        { name: null, c: { body: 'war' } }, sound('Good')]);
    const { page, context, errors } = await openPage(browser, { storage: { 'korvend.user': text } });
    await startAudio(page);
    assert.equal(await page.isVisible('#start'), false);
    assert.deepEqual(await userNames(page), ['Good']);
    assert.deepEqual(await savedRows(page), ['Good']);
    assert.deepEqual(errors, []);
    await context.close();
});

test('import keeps names without control characters and only the fields a sound has; huge values load bounded and whole', async () =>
{
    const file = JSON.stringify({ korvend: 1, sounds: [
        { name: 'A\u0000B\u0007C\u001b\u007f\u009fD', c: { body: 'war', skin: 'goat', size: 30, extra: { deep: [1] }, surface: 5 },
          s: { crack: 0.3, room: 1e308, master: 1e308, extra: 1, pos: 'x' }, g: 'group', more: true },
        { name: '\u0000\u0001', c: { body: 'war' } },
        { name: 'Huge', c: { body: 'great' }, s: { room: 1e308, crack: 1e308 } },
    ] });
    const { page, context, errors } = await openPage(browser);
    await startAudio(page);
    await page.setInputFiles('#importFile', { name: 'in.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await page.waitForFunction(() => document.getElementById('preDesc').textContent === 'Imported 2 sounds');
    assert.deepEqual(await page.evaluate(() => userPresets), [
        { name: 'ABCD', c: { body: 'war', skin: 'goat', size: 30 }, s: { crack: 0.3, room: 1 } },
        { name: 'Huge', c: { body: 'great' }, s: { room: 1, crack: 1e308 } },
    ]);
    assert.deepEqual(await storedList(page), await page.evaluate(() => userPresets));
    for (const i of [0, 1])
    {
        await clearSent(page);
        await rowOf(page, i).click();
        await sleep(250);
        assert.equal(await page.evaluate(() => state.params.room), 1);
        assert.equal(await page.evaluate(() => wetGain.gain.value), Math.fround(0.9));
        assert.equal((await sent(page)).filter((m) => m.type === 'config').length, 1, 'the whole sound is loaded');
    }
    assert.deepEqual(errors, []);
    await context.close();
});

// The peak the page's analyser sees over `ms`, read every few milliseconds.
const analyserPeak = (page, ms) => page.evaluate(async (ms) =>
{
    const a = new Float32Array(analyser.fftSize);
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end)
    {
        analyser.getFloatTimeDomainData(a);
        for (const v of a) peak = Math.max(peak, Math.abs(v));
        await new Promise((r) => setTimeout(r, 8));
    }
    return peak;
}, ms);

test('a loud sound with all the room a session may hold stays under full scale', async () =>
{
    const loud = { name: 'Hall', c: { body: 'great', skin: 'cowhide', beater: 'stick', size: 60 },
        s: { room: 30, crack: 1, headLevel: 2, boomLevel: 2, shellLevel: 2, snareLevel: 2 } };
    const { page, context, errors } = await openPage(browser, { storage: stored([loud]) });
    await startAudio(page);
    await page.evaluate(() => { applyParam('master', 2); });
    await rowOf(page, 0).click();
    await sleep(300);
    assert.equal(await page.evaluate(() => state.params.room), 1, 'the room level at its top');
    let peak = 0;
    for (let k = 0; k < 4; k++)
    {
        await page.evaluate(() => fire('hit', 1, 0.05));
        peak = Math.max(peak, await analyserPeak(page, 500));
    }
    assert.ok(peak > 0.3, 'the drum plays loud: peak ' + peak);
    assert.ok(peak <= 0.891, 'peak ' + peak + ' is above the ceiling');
    assert.deepEqual(errors, []);
    await context.close();
});

test('the output limiter scales loud passages down to its ceiling without bending them, and lets quiet ones through', async () =>
{
    const { page, context } = await openPage(browser);
    const r = await page.evaluate(async () =>
    {
        const rate = 48000, n = rate * 2;
        const oc = new OfflineAudioContext(2, n, rate);
        await oc.audioWorklet.addModule(limiterURL());
        const lim = new AudioWorkletNode(oc, 'korvend-limiter', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2] });
        // 100 Hz: quiet for 0.5 s, eight times full scale for 0.5 s, quiet again for 1 s.
        const src = oc.createBuffer(2, n, rate);
        for (let ch = 0; ch < 2; ch++)
        {
            const d = src.getChannelData(ch);
            for (let i = 0; i < n; i++)
                d[i] = Math.sin(2 * Math.PI * 100 * i / rate) * (i >= rate / 2 && i < rate ? 8 : 0.5) * (ch ? -1 : 1);
        }
        const play = oc.createBufferSource();
        play.buffer = src;
        play.connect(lim).connect(oc.destination);
        play.start();
        const out = await oc.startRendering();
        const L = out.getChannelData(0), R = out.getChannelData(1), x = src.getChannelData(0);
        const D = Math.round(rate * 0.0015);
        let peak = 0, quietErr = 0, lo = Infinity, hi = 0, mirror = 0;
        for (let i = 0; i < n; i++) peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
        for (let i = D; i < rate / 2 - D; i++) quietErr = Math.max(quietErr, Math.abs(L[i] - x[i - D]));
        // well inside the loud half second the gain holds still: the output is the input scaled
        for (let i = rate / 2 + 2400; i < rate - 2400; i++)
            if (Math.abs(x[i - D]) > 4) { const g = L[i] / x[i - D]; lo = Math.min(lo, g); hi = Math.max(hi, g); }
        for (let i = 0; i < n; i++) mirror = Math.max(mirror, Math.abs(L[i] + R[i]));
        // the quiet tone is back at full level 0.6 s after the loud one
        let back = 0;
        for (let i = Math.round(rate * 1.6); i < Math.round(rate * 1.7); i++) back = Math.max(back, Math.abs(L[i]));
        return { peak, quietErr, lo, hi, mirror, back };
    });
    assert.ok(r.peak <= 0.89 + 1e-6, 'peak ' + r.peak);
    assert.ok(r.quietErr < 1e-6, 'a quiet tone passes unchanged, delayed by the look-ahead: ' + r.quietErr);
    assert.ok(r.hi / r.lo < 1.01 && Math.abs(r.lo - 0.89 / 8) < 0.005, `loud tone scaled by ${r.lo} to ${r.hi}`);
    assert.ok(r.mirror < 1e-6, 'both channels get the same gain');
    assert.ok(r.back > 0.49, 'recovered to ' + r.back);
    await context.close();
});
