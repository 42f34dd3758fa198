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
    const again = await reopen(context);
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
    const first = await duration();
    assert.ok(Math.abs(first - 3.4) < 0.001, 'room of ' + first + ' s, roomSecs ' + await page.evaluate(() => roomSecs));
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
    assert.ok(Math.abs(await duration() - 3.4) < 0.001, 'not rebuilt while it moves');
    await page.waitForFunction(() => Math.abs(convolver.buffer.duration - 1.2) < 0.001);
    assert.equal(await page.isVisible('#edited'), false, 'the room length is not part of a sound');
    assert.equal(await (await reopen(context)).evaluate(() => roomSecs), 1.2);
    await context.close();
});
