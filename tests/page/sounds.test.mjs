// Saved sounds (save, two-click delete, export, import), their storage and the room length's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launch, openPage, reopen, startAudio, sent, clearSent, sleep } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SOUND_KEYS = ['heelToe', 'crack', 'pos', 'tension', 'damp', 'glide', 'snare', 'rollRate',
    'flamMs', 'headLevel', 'boomLevel', 'shellLevel', 'snareLevel', 'room', 'scatter'];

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
    assert.deepEqual(Object.keys(saved.s), SOUND_KEYS, 'the fifteen sound keys, room included');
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
// does, vanishes without a word as some browsers let it, or is refused as a browser that lets the
// page store nothing refuses it.
function smallStorage([limit, mode])
{
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v)
    {
        if (String(v).length <= limit) return set.call(this, k, v);
        if (mode === 'throw') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        if (mode === 'deny') throw new DOMException('The operation is insecure.', 'SecurityError');
    };
}
const FULL = 'the browser\'s storage for this page is full';

test('an import that storage cannot hold says so and keeps what was stored; later saving still works', async () =>
{
    const many = (n) => JSON.stringify({ korvend: 1, sounds: Array.from({ length: n }, (_, i) => sound('Imported ' + i)) });
    // what the message says: what was not done and why (the store full, or the page's own limit)
    const cases = [
        { name: 'a small store that throws', init: [{ fn: smallStorage, arg: [3000, 'throw'] }], n: 60, reload: true,
          want: /^Could not import 60 sounds: the browser's storage for this page is full$/ },
        { name: 'a small store that drops writes', init: [{ fn: smallStorage, arg: [3000, 'drop'] }], n: 60, reload: true,
          want: /^Could not import 60 sounds: the browser's storage for this page is full$/ },
        { name: 'a store that refuses writes', init: [{ fn: smallStorage, arg: [3000, 'deny'] }], n: 60, reload: true,
          want: /^Could not import 60 sounds: this browser lets the page store nothing$/ },
        { name: 'a list past what the page offers storage (7.1 million characters)', init: [], n: 60000,
          want: /^Could not import 60,000 sounds: more than [\d,]+ sounds cannot be kept$/ },
    ];
    for (const c of cases)
    {
        const { page, context, errors } = await openPage(browser, { storage: stored([sound('Kept')]), init: c.init });
        await startAudio(page);
        await page.setInputFiles('#importFile', { name: 'many.json', mimeType: 'application/json', buffer: Buffer.from(many(c.n)) });
        await page.waitForFunction((f) => new RegExp(f).test(document.getElementById('preDesc').textContent), c.want.source, { timeout: 30000 });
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
    const cases = [['throw', 'Could not save the sound: ' + FULL], ['drop', 'Could not save the sound: ' + FULL],
        ['deny', 'Could not save the sound: this browser lets the page store nothing']];
    for (const [mode, want] of cases)
    {
        const { page, context } = await openPage(browser, { storage: stored([sound('Kept')]), init: [{ fn: smallStorage, arg: [150, mode] }] });
        await startAudio(page);
        await saveAs(page, 'Too much');
        assert.equal(await desc(page), want, mode);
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

// ---- many saved sounds --------------------------------------------------------------------

// A saved sound as the page writes one: the drum and all fourteen sound keys.
const FULL_SOUND = { heelToe: 45, crack: 0.35, pos: 0.15, tension: -1.5, damp: 0.22, glide: 0.5, snare: 0, rollRate: 14,
    flamMs: 28, headLevel: 0.9, boomLevel: 1.12, shellLevel: 0.6, snareLevel: 0.7, room: 0.25 };
const saved = (n, name = (i) => 'Sound ' + String(i).padStart(5, '0')) =>
    Array.from({ length: n }, (_, i) => sound(name(i), { body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 30 }, FULL_SOUND));

// The saved rows the list shows: those whose box meets the list's visible box, top to bottom.
const rowsInView = (page) => page.evaluate(() =>
{
    const list = document.getElementById('preList').getBoundingClientRect();
    return Array.from(document.querySelectorAll('#preList .pre:has(.del)'))
        .map((r) => ({ r: r.getBoundingClientRect(), name: r.querySelector('.nm').textContent, i: +r.querySelector('.pick').dataset.i }))
        .filter(({ r }) => r.bottom > list.top && r.top < list.bottom && r.height > 0)
        .sort((a, b) => a.r.top - b.r.top)
        .map(({ r, name, i }) => ({ top: r.top, bottom: r.bottom, name, i, listTop: list.top, listBottom: list.bottom }));
});
const scrollList = (page, frac) => page.evaluate((f) =>
{
    const l = document.getElementById('preList');
    l.scrollTop = f * (l.scrollHeight - l.clientHeight);
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
}, frac);
// Rows made and put into the list (whole rows, new to the document) from now until `made` is read.
const countMade = (page) => page.evaluate(() =>
{
    window.__made = new Set();
    window.__seen = new Set(document.querySelectorAll('#preList .pre'));
    window.__count = (records) =>
    {
        for (const r of records)
            for (const a of r.addedNodes)
                if (a.nodeType === 1)
                    for (const row of [a, ...a.querySelectorAll('.pre')])
                        if (row.classList.contains('pre') && !window.__seen.has(row)) window.__made.add(row);
    };
    if (window.__watch) window.__watch.disconnect();
    window.__watch = new MutationObserver(window.__count);
    window.__watch.observe(document.getElementById('preList'), { childList: true, subtree: true });
});
const made = (page) => page.evaluate(() => { window.__count(window.__watch.takeRecords()); return window.__made.size; });

test('thousands of saved sounds: the list shows the rows in view, and a change makes no row but a new one', async () =>
{
    const n = 3000;
    const list = saved(n);
    const { page, context, errors } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);
    const drawn = () => page.locator('#preList .pre:has(.del)').count();
    assert.ok(await drawn() < 60, `${await drawn()} saved rows in the document`);

    // wherever the list is scrolled, the rows in view are the sounds at that place, one after another
    for (const frac of [0, 0.37, 0.5, 1])
    {
        await scrollList(page, frac);
        const rows = await rowsInView(page);
        assert.ok(rows.length >= 3, `scrolled ${frac}: ${rows.length} rows in view`);
        for (let k = 1; k < rows.length; k++)
        {
            assert.equal(rows[k].i, rows[k - 1].i + 1, `scrolled ${frac}: rows follow each other`);
            assert.ok(Math.abs(rows[k].top - rows[k - 1].top - 38) < 0.5, `scrolled ${frac}: no gap above ${rows[k].name}`);
        }
        for (const r of rows) assert.equal(r.name, list[r.i].name, `scrolled ${frac}`);
        assert.ok(rows.at(-1).bottom >= rows.at(-1).listBottom - 1 || rows.at(-1).i === n - 1, `scrolled ${frac}: the view is filled to its end`);
        assert.ok(await drawn() < 60, `scrolled ${frac}: ${await drawn()} rows in the document`);
    }
    assert.equal((await rowsInView(page)).at(-1).name, list[n - 1].name, 'the end of the list is reached');

    // selecting a sound in the middle of the list makes no row anew
    await scrollList(page, 0.5);
    let rows = await rowsInView(page);
    const mid = rows[4];
    await countMade(page);
    await page.locator(`#preList .pick[data-user="1"][data-i="${mid.i}"]`).click();
    assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: mid.i });
    assert.equal(await page.locator('#preList .pre.sel .nm').textContent(), mid.name);
    assert.equal(await made(page), 0, 'rows made when a sound is selected');

    // deleting one makes at most the row that comes into view at the end; the rest move up
    const before = await rowsInView(page);
    await countMade(page);
    await page.evaluate((i) =>
    {
        const x = document.querySelector(`#preList .del[data-i="${i}"]`);
        x.click();
        x.click();
    }, before[3].i);
    assert.equal(await page.evaluate(() => userPresets.length), n - 1);
    assert.ok(await made(page) <= 1, `${await made(page)} rows made by a delete`);
    rows = await rowsInView(page);
    const names = await userNames(page);
    for (const r of rows) assert.equal(r.name, names[r.i], 'after the delete, each row shows its sound');
    assert.equal(rows[3].name, before[4].name, 'the next sound moved into the deleted one\'s place');

    // saving at the end of the list makes the new row (and one that scrolls in with it)
    await scrollList(page, 1);
    await countMade(page);
    await saveAs(page, 'The newest');
    assert.ok(await made(page) <= 2, `${await made(page)} rows made by a save`);
    assert.equal((await rowsInView(page)).at(-1).name, 'The newest');
    assert.deepEqual(errors, []);
    await context.close();
});

test('the search filters the list as one types: saved sounds and presets, case and accents aside', async () =>
{
    const list = saved(3000, (i) => (i === 2500 ? 'Écho Grave' : 'Sound ' + i));
    const { page, context } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);
    const factory = await page.evaluate(() => PRESETS.map((p) => p.name));
    const fold = (t) => t.normalize('NFKD').replace(/\p{M}/gu, '').toLowerCase();
    const everything = [...factory, ...list.map((p) => p.name)];

    // every key typed filters at once: the rows shown are those that hold the text, in order
    const typed = 'sound 12';
    await page.focus('#findSound');
    for (let k = 1; k <= typed.length; k++)
    {
        await page.keyboard.type(typed[k - 1]);
        const text = typed.slice(0, k).trim();
        const want = everything.filter((nm) => fold(nm).includes(text));
        const shown = await page.$$eval('#preList .pre:not([hidden]) .nm', (els) =>
            els.filter((e) => e.getClientRects().length > 0).map((e) => e.textContent));
        assert.ok(shown.every((nm) => fold(nm).includes(text)), `"${text}": shown ${shown.slice(0, 5)}`);
        assert.deepEqual(shown, want.slice(0, shown.length), `"${text}": the first of the ${want.length} that hold it, in order`);
        assert.equal(await page.textContent('#findCount'), want.length.toLocaleString('en') + (want.length === 1 ? ' sound' : ' sounds'), `"${text}"`);
    }
    // 'sound 12': Sound 12, Sound 120 to 129, Sound 1200 to 1299; through to the end of the list
    await scrollList(page, 1);
    assert.equal((await rowsInView(page)).at(-1).name, 'Sound 1299');
    assert.equal(await page.locator('#preList .grp:not([hidden])').count(), 1, 'only the heading of the saved sounds');
    // a saved sound found from the search loads as from the list
    await scrollList(page, 0);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#preName'), 'Sound 12');

    const cases = [
        // search, names found
        ['echo', ['Écho Grave']], ['ÉCHO grave', ['Écho Grave']], ['davul', ['Davul']], ['drum 2', []], ['nothing like it', []],
    ];
    for (const [text, want] of cases)
    {
        await page.fill('#findSound', text);
        const shown = await page.$$eval('#preList .pre:not([hidden]) .nm', (els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.textContent));
        assert.deepEqual(shown, want, text);
    }
    assert.equal(await page.textContent('#findCount'), 'No sound has that in its name');
    // Escape empties it and the whole list is back
    await page.focus('#findSound');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#findSound'), '');
    assert.equal(await page.locator('#preList .pre:not([hidden]):not(:has(.del))').count(), factory.length);
    assert.equal(await page.locator('#preList .grp:not([hidden])').count(), 4);
    await context.close();
});

test('storage keeps as many sounds as the page says it can, and a list past that says how many', async () =>
{
    const have = 10000;
    const list = saved(have);
    const file = (n, from) => Buffer.from(JSON.stringify({ korvend: 1, sounds: saved(n, (i) => 'Sound ' + String(from + i).padStart(5, '0')) }));
    const { page, context, errors } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);
    const importFile = async (n, from, want) =>
    {
        await page.evaluate(() => describe());
        await page.setInputFiles('#importFile', { name: 'more.json', mimeType: 'application/json', buffer: file(n, from) });
        await page.waitForFunction((w) => new RegExp(w).test(document.getElementById('preDesc').textContent), want, { timeout: 60000 });
        return page.textContent('#preDesc');
    };
    // a second 10 000 is refused: the page's own limit, and how many sounds it can keep
    const refused = await importFile(have, have, '^Could not import');
    const m = /^Could not import 10,000 sounds: more than ([\d,]+) sounds cannot be kept$/.exec(refused);
    assert.ok(m, refused);
    const ceiling = Number(m[1].replace(/,/g, ''));
    assert.ok(ceiling > 15000, `the ceiling, ${ceiling}, is what Chromium's 5 MB hold, raised from 13 000`);
    assert.equal(await page.evaluate(() => userPresets.length), have, 'nothing half-imported');

    // the ceiling is true to the sound: one past it is refused, up to it is kept, and storage holds it
    const over = await importFile(ceiling - have + 1, have, '^Could not import|^Imported');
    assert.match(over, new RegExp(`^Could not import [\\d,]+ sounds: more than ${m[1]} sounds cannot be kept$`));
    const kept = await importFile(ceiling - have, have, '^Could not import|^Imported');
    assert.equal(kept, `Imported ${(ceiling - have).toLocaleString('en')} sounds`);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('korvend.user')).length), ceiling);
    assert.equal(await page.evaluate(() => userPresets.length), ceiling);
    await saveAs(page, 'One more, with a name forty characters !!');
    assert.match(await desc(page), /^Could not save the sound: more than [\d,]+ sounds cannot be kept$/);
    assert.deepEqual(errors, []);
    await context.close();
});

// ---- names --------------------------------------------------------------------------------

const graphemes = (t) => [...new Intl.Segmenter('en', { granularity: 'grapheme' }).segment(t)].length;

test('one rule for typed and imported names: at most 40 whole characters, and blank names refused', async () =>
{
    const { page, context } = await openPage(browser, { storage: stored([sound('First')]) });
    await startAudio(page);
    const accents = 'e\u0301'.repeat(45);                 // a letter and its accent: one character each
    const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
    const typed = [
        // typed, saved as, said that it was cut
        [accents, 'e\u0301'.repeat(40), true],
        ['a'.repeat(39) + family + 'b', 'a'.repeat(39) + family, true],
        ['x'.repeat(40), 'x'.repeat(40), false],
        ['   ', 'Sound 5', false],
        ['\u200B', 'Sound 6', false],
        ['\u3000\u200D\u2060\uFEFF', 'Sound 7', false],
        ['  Calm  ', 'Calm', false],
    ];
    for (const [text, want, cut] of typed)
    {
        const label = JSON.stringify(text).slice(0, 30);
        await page.click('#saveOpen');
        await page.fill('#saveName', text);
        assert.equal(graphemes(await page.inputValue('#saveName')) <= 40, true, label + ': the field holds 40 at most');
        assert.equal(await page.isVisible('#saveHint'), cut, label + ': the field says it cut the name');
        await page.press('#saveName', 'Enter');
        assert.equal((await userNames(page)).at(-1), want, label);
    }

    const file = JSON.stringify({ korvend: 1, sounds: [
        sound('x'.repeat(300)), sound('e\u0301'.repeat(50)), sound('   '), sound('\u200B'), sound('\uFEFF\u2060\u00AD'),
        sound('\u2800'), sound('\u05E9\u05DC\u05D5\u05DD'), sound(' Kept  whole '),
    ] });
    await page.setInputFiles('#importFile', { name: 'in.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await page.waitForFunction(() => /^Imported/.test(document.getElementById('preDesc').textContent));
    assert.equal(await desc(page), 'Imported 4 sounds', 'blank names are no sounds');
    assert.deepEqual((await userNames(page)).slice(-4), ['x'.repeat(40), 'e\u0301'.repeat(40), '\u05E9\u05DC\u05D5\u05DD', 'Kept  whole']);
    await context.close();
});

test('a name of any length fits the title and its row, the delete message is short, and names keep their own direction', async () =>
{
    const rtl = '\u05E9\u05D9\u05E8 \u05D4\u05EA\u05D5\u05E3 \u05D4\u05D2\u05D3\u05D5\u05DC \u05E9\u05DC \u05D4\u05DE\u05E7\u05D3\u05E9 \u05D4\u05E2\u05EA\u05D9\u05E7 \u05D1\u05DC\u05D9\u05DC\u05D4';
    // names as an older page kept them: any length, and as typed today: the widest 40 characters
    const list = [sound('W'.repeat(300)), sound(rtl.repeat(4)), sound('\u5927'.repeat(40)), sound('   ')];
    for (const [width, height] of [[1400, 900], [390, 844]])
    {
        const size = `${width}x${height}`;
        const { page, context, errors } = await openPage(browser, { viewport: { width, height }, storage: stored(list) });
        await startAudio(page);
        // the saved sounds in view (on a phone the list is below the drum and the pads)
        await page.evaluate(() => new Promise((r) =>
        {
            document.getElementById('savedRows').scrollIntoView({ block: 'start' });
            requestAnimationFrame(() => requestAnimationFrame(r));
        }));
        for (let i = 0; i < list.length; i++)
        {
            const label = `${size} sound ${i}`;
            await page.evaluate((i) => loadPreset(true, i), i);
            const box = await page.evaluate(() =>
            {
                const b = (e) => e.getBoundingClientRect();
                const name = document.getElementById('preName'), stage = b(document.getElementById('stage'));
                const text = name.firstChild;
                const range = document.createRange();
                range.setStart(text, 0);
                range.setEnd(text, text.data.length > 1 && /[\uD800-\uDBFF]/.test(text.data[0]) ? 2 : 1);
                const first = range.getBoundingClientRect();
                return { name: b(name), stage, first, dir: name.getAttribute('dir'), direction: getComputedStyle(name).direction, lineHeight: parseFloat(getComputedStyle(name).fontSize) * 1.5 };
            });
            assert.ok(box.name.left >= box.stage.left && box.name.right <= box.stage.right, `${label}: the title ${JSON.stringify(box.name)} is wider than the stage`);
            assert.ok(box.name.height <= box.lineHeight, `${label}: the title takes ${box.name.height} px`);
            assert.equal(box.dir, 'auto', label);
            assert.ok(box.first.left >= box.name.left - 1 && box.first.right <= box.name.right + 1, `${label}: the name's first character is cut off`);
            assert.equal(box.direction, i === 1 ? 'rtl' : 'ltr', label);
        }
        assert.equal(await page.textContent('#preName'), 'Unnamed sound', 'a blank name from an older page');

        // rows: each name inside its row, in its own direction, its start in view
        const rows = await page.$$eval('#preList .pre:has(.del)', (els) => els.map((r) =>
        {
            const nm = r.querySelector('.nm'), a = r.getBoundingClientRect(), b = nm.getBoundingClientRect();
            const range = document.createRange();
            range.setStart(nm.firstChild, 0);
            range.setEnd(nm.firstChild, 1);
            const first = range.getBoundingClientRect();
            return { inside: b.left >= a.left && b.right <= a.right, startShown: first.left >= b.left - 1 && first.right <= b.right + 1,
                     dir: nm.getAttribute('dir'), direction: getComputedStyle(nm).direction, height: a.height };
        }));
        assert.equal(rows.length, list.length);
        for (const [k, r] of rows.entries())
        {
            assert.deepEqual([r.inside, r.startShown, r.dir, r.height], [true, true, 'auto', 34], `${size} row ${k}`);
            assert.equal(r.direction, k === 1 ? 'rtl' : 'ltr', `${size} row ${k}`);
        }

        // the delete message: the name shortened, in its own direction, the message on the stage
        for (const [i, shown] of [[0, 'W'.repeat(24) + '\u2026'], [1, [...rtl.repeat(4)].slice(0, 24).join('').trimEnd() + '\u2026']])
        {
            await page.evaluate(() => { deleteArmed = null; describe(); });
            await page.locator('#preList .del').nth(i).click();
            assert.equal(await desc(page), `Click x again to delete "${shown}"`, `${size} sound ${i}`);
            const msg = await page.evaluate(() =>
            {
                const d = document.getElementById('preDesc'), s = document.getElementById('stage').getBoundingClientRect(), b = d.getBoundingClientRect();
                const n = d.querySelector('[dir="auto"]');
                return { fits: b.right <= s.right && b.height <= 40, name: n && n.textContent };
            });
            assert.deepEqual(msg, { fits: true, name: shown }, `${size} sound ${i}`);
        }
        assert.deepEqual(errors, []);
        await context.close();
    }
});

// A long list is written just after the change shows: storage has it a frame later, leaving the
// page writes it at once, and a write storage refuses takes the change back with a word.
test('a long list: storage has every change a frame later, a reload right after a save keeps it, a refused write is taken back', async () =>
{
    const n = 1800;                                   // about 540 000 characters: more than a frame's write
    const list = saved(n);
    const length = JSON.stringify(list).length;
    assert.ok(length > 500000, `${length} characters`);
    const { page, context, errors } = await openPage(browser, { storage: stored(list) });
    await startAudio(page);
    const storedNames = () => page.evaluate(() => JSON.parse(localStorage.getItem('korvend.user')).map((p) => p.name));

    await clickTwice(page, 2);
    assert.deepEqual((await userNames(page)).slice(0, 3), [list[0].name, list[1].name, list[3].name], 'deleted at once');
    await page.waitForFunction((n) => JSON.parse(localStorage.getItem('korvend.user')).length === n, n - 1, { timeout: 5000 });
    assert.deepEqual(await storedNames(page), await userNames(page));

    // saved, and the page left at once: the write is not lost
    await page.click('#saveOpen');
    await page.fill('#saveName', 'Kept through a reload');
    await page.evaluate(() => { document.getElementById('saveBtn').click(); location.reload(); });
    await page.waitForFunction(() => typeof userPresets !== 'undefined' && document.readyState === 'complete');
    assert.equal((await userNames(page)).at(-1), 'Kept through a reload');
    assert.equal(await page.evaluate(() => userPresets.length), n);
    assert.deepEqual(errors, []);
    await context.close();

    // storage that takes no more than the list as it is: the new sound shows, then goes, with a word
    const full = await openPage(browser, { storage: stored(list), init: [{ fn: smallStorage, arg: [length + 100, 'throw'] }] });
    await startAudio(full.page);
    await full.page.evaluate(() => { state.sel = { user: true, i: 5 }; renderPresets(); });
    await saveAs(full.page, 'Too many');
    await full.page.waitForFunction(() => /^Could not/.test(document.getElementById('preDesc').textContent), null, { timeout: 5000 });
    assert.equal(await desc(full.page), 'Could not save the sound: ' + FULL);
    assert.equal(await full.page.evaluate(() => userPresets.length), n);
    assert.equal(await full.page.locator('#preList .nm', { hasText: 'Too many' }).count(), 0, 'the row has gone');
    assert.equal(await full.page.evaluate(() => state.sel), null, 'nothing selected: the sound it named is not kept');
    // a delete refused the same way comes back, selection and all
    await full.page.evaluate(() => { loadPreset(true, 7); });
    await scrollList(full.page, 0);
    await full.page.evaluate(() => { Storage.prototype.setItem = () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); }; });
    await clickTwice(full.page, 3);
    await full.page.waitForFunction(() => /^Could not/.test(document.getElementById('preDesc').textContent), null, { timeout: 5000 });
    assert.equal(await desc(full.page), 'Could not delete the sound: ' + FULL);
    assert.deepEqual(await full.page.evaluate(() => [userPresets.length, state.sel]), [n, { user: true, i: 7 }]);
    assert.equal(await full.page.locator('#preList .pre.sel .nm').textContent(), list[7].name);
    assert.deepEqual(full.errors, []);
    await full.context.close();
});
