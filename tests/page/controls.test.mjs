// The page's presets, tiles and sound controls: what reaches the engine and what the page shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, startAudio, sent, clearSent, sleep } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SOUND_KEYS = ['heelToe', 'crack', 'pos', 'tension', 'damp', 'glide', 'snare', 'rollRate',
    'flamMs', 'headLevel', 'boomLevel', 'shellLevel', 'snareLevel', 'room', 'scatter'];

const clickPreset = (page, name) => page.locator('#preList .pre', { hasText: new RegExp('^' + name + '$') }).click();
const editedShown = (page) => page.evaluate(() => !document.getElementById('edited').hidden);
const valueText = (page, key) => page.evaluate((k) => ctlEls[k].val.textContent, key);
// Moves a slider as a drag would: value set, then the input event.
const moveSlider = (page, key, v) => page.evaluate(([k, x]) =>
{
    const inp = document.querySelector('input[data-key="' + k + '"]');
    inp.value = String(x);
    inp.dispatchEvent(new Event('input', { bubbles: true }));
}, [key, v]);

test('before Start nothing is sent; Start sends every parameter but the room, then the drum, then a calibration', async () =>
{
    const { page, context, errors } = await openPage(browser);
    assert.equal(await page.evaluate(() => node), null);
    await page.evaluate(() => fire('hit', 1));               // dropped: there is no node yet
    await startAudio(page);
    const msgs = await sent(page);
    assert.equal(msgs[0].type, 'params');
    assert.equal(msgs[1].type, 'config');
    const values = msgs[0].values;
    const defaults = await page.evaluate(() => KORVEND.PAGE_PARAMS);
    assert.ok(!('room' in values), 'the room send is not an engine parameter');
    assert.deepEqual(Object.keys(values).sort(), Object.keys(defaults).sort());
    assert.equal(values.air, 0.3);
    assert.equal(values.crack, 0.6, 'the first preset, Great Drum');
    assert.deepEqual(msgs[1].cfg, { body: 'great', skin: 'cowhide', surface: 'oak', beater: 'stick', size: 36 });
    // the calibration worker answers with a gain for the new drum
    await page.waitForFunction(() => window.__sent.some((m) => m.type === 'param' && m.name === 'calib'), null, { timeout: 15000 });
    const calib = await page.evaluate(() => window.__sent.find((m) => m.name === 'calib').value);
    // the engine's calibration range, and the gain for this drum with the sound the page sent
    assert.ok(calib >= 1e-4 && calib <= 10, 'calibration gain ' + calib);
    assert.equal(calib, await page.evaluate((v) => KORVEND.calibrationGain(engineCfg(), ctx.sampleRate, v), values));
    assert.equal(await page.evaluate(() => state.params.calib), calib);
    assert.equal(await page.isVisible('#start'), false);
    assert.deepEqual(errors, []);
    await context.close();
});

test('calibration: only the answer to the latest request sets the gain', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await page.waitForFunction(() => window.__sent.some((m) => m.name === 'calib'), null, { timeout: 15000 });
    await page.evaluate(() =>
    {
        window.__sent.length = 0;
        window.__replies = [];
        const handle = calibWorker.onmessage;
        calibWorker.onmessage = (e) => { window.__replies.push(e.data.id); handle(e); };
        state.cfg.size = 60;
        calibrate();                       // superseded before it answers
        state.cfg.size = 14;
        calibrate();
    });
    await page.waitForFunction(() => window.__replies.length === 2, null, { timeout: 20000 });
    const [first, second] = await page.evaluate(() => window.__replies);
    assert.equal(second, first + 1);
    const gains = await page.evaluate(() => window.__sent.filter((m) => m.name === 'calib'));
    assert.equal(gains.length, 1, 'the superseded answer is dropped');
    assert.equal(gains[0].value, await page.evaluate(() => state.params.calib));
    await context.close();
});

test('state restored from outside with values that are not numbers starts the engine on the defaults', async () =>
{
    const { page, context } = await openPage(browser);
    // as a session restore writes them, before Start
    await page.evaluate(() => Object.assign(state.params, { crack: 'abc', damp: null, tension: 3, calib: '2', stray: {}, room: 'x' }));
    await startAudio(page);
    assert.ok(Math.abs(await page.evaluate(() => wetGain.gain.value) - 0.25 * 0.9) < 1e-6, 'the room send too');
    const { values } = (await sent(page))[0];
    assert.equal(values.crack, 0.5);
    assert.equal(values.damp, 0.15);
    assert.equal(values.calib, 1);
    assert.equal(values.tension, 3);
    assert.ok(!('stray' in values));
    assert.equal(await page.evaluate(() => state.params.crack), 0.5);
    await context.close();
});

test('loading Davul re-sends its sound, then its drum 120 ms later, and clears the edited marker', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await moveSlider(page, 'damp', 0.5);
    assert.equal(await editedShown(page), true);
    await clearSent(page);
    // the row clicked and the messages read in one go, before the debounce can run
    let msgs = await page.evaluate(() =>
    {
        Array.from(document.querySelectorAll('#preList .pre')).find((r) => r.textContent === 'Davul').click();
        return window.__sent.filter((m) => m.name !== 'calib');
    });
    const defaults = await page.evaluate(() => SOUND_DEFAULTS);
    const expect = SOUND_KEYS.filter((k) => k !== 'room').map((k) =>
        ({ type: 'param', name: k, value: k === 'pos' ? 0.3 : k === 'glide' ? 0.35 : k === 'crack' ? 0.65 : defaults[k] }));
    assert.deepEqual(msgs, expect, 'thirteen params, in sound-key order, and no config yet');
    await page.waitForFunction(() => window.__sent.some((m) => m.type === 'config'));
    await sleep(150);
    msgs = (await sent(page)).filter((m) => m.type === 'config');
    assert.deepEqual(msgs, [{ type: 'config', cfg: { body: 'war', skin: 'goat', surface: 'oak', beater: 'stick', size: 22 } }]);
    assert.equal(await editedShown(page), false);
    assert.equal(await page.textContent('#preName'), 'Davul');
    assert.equal(await page.evaluate(() => state.params.damp), defaults.damp);
    assert.deepEqual(await page.evaluate(() => state.sel), { user: false, i: 7 });
    assert.equal(await page.locator('#preList .pre.sel').textContent(), 'Davul');
    await context.close();
});

test('dragging the size slider from 36 to 48 sends one config after the last movement', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await sleep(200);
    await clearSent(page);
    // a drag: one step every 20 ms, as the pointer moves
    const during = await page.evaluate(async () =>
    {
        const inp = document.querySelector('input[data-key="cfg_size"]');
        for (let v = 37; v <= 48; v++)
        {
            inp.value = String(v);
            inp.dispatchEvent(new Event('input', { bubbles: true }));
            await new Promise((r) => setTimeout(r, 20));
        }
        return window.__sent.filter((m) => m.type === 'config').length;
    });
    assert.equal(during, 0, 'nothing while the slider moves');
    await page.waitForFunction(() => window.__sent.some((m) => m.type === 'config'));
    await sleep(200);
    const configs = (await sent(page)).filter((m) => m.type === 'config');
    assert.equal(configs.length, 1);
    assert.equal(configs[0].cfg.size, 48);
    assert.equal(await editedShown(page), true);
    assert.equal(await page.textContent('#preDesc'), '48 inch great drum, cowhide head, wood stick');
    await context.close();
});

test('every control and tile marks the sound edited, except Volume and Room size', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const keys = await page.evaluate(() => CONTROLS.map((c) => [c.key, c.min, c.max]));
    for (const [key, min, max] of keys)
    {
        await clickPreset(page, 'Great Drum');
        await moveSlider(page, key, (min + max) / 2);
        const quiet = key === 'master' || key === 'roomSize';
        assert.equal(await editedShown(page), !quiet, key);
        assert.equal(await page.evaluate(() => state.edited), !quiet, key);
    }
    for (const sel of ['#bodyTiles .tile >> nth=1', '#skinTiles .tile >> nth=2', '#beaterList .tile >> nth=0'])
    {
        await clickPreset(page, 'Great Drum');
        await page.click(sel);
        assert.equal(await editedShown(page), true, sel);
    }
    // the Volume is a parameter like any other for the engine; the room send only moves the wet gain
    await clearSent(page);
    await moveSlider(page, 'master', 1.5);
    await moveSlider(page, 'room', 0.5);
    assert.deepEqual((await sent(page)).filter((m) => m.type === 'param'), [{ type: 'param', name: 'master', value: 1.5 }]);
    assert.ok(Math.abs(await page.evaluate(() => wetGain.gain.value) - 0.45) < 1e-6);
    await context.close();
});

test('tiles change the drum, its description and the selection marks', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await sleep(200);
    await clearSent(page);
    // three clicks in quick succession
    await page.evaluate(() =>
    {
        const tile = (box, label) => Array.from(document.querySelectorAll('#' + box + ' .tile')).find((t) => t.textContent === label);
        tile('bodyTiles', 'War drum').click();
        tile('skinTiles', 'Hair-on hide').click();
        tile('beaterList', 'Rawhide').click();
    });
    assert.equal(await page.textContent('#preDesc'), '36 inch war drum, hair-on hide head, rawhide mallet');
    assert.deepEqual(await page.$$eval('.tile.sel .lb', (els) => els.map((e) => e.textContent)), ['War drum', 'Hair-on hide', 'Rawhide']);
    await sleep(250);
    const configs = (await sent(page)).filter((m) => m.type === 'config');
    assert.equal(configs.length, 1, 'three quick clicks give one configuration');
    assert.deepEqual(configs[0].cfg, { body: 'war', skin: 'hair', surface: 'oak', beater: 'rawhide', size: 36 });
    assert.deepEqual(await page.$$eval('#beaterList .lb', (els) => els.map((e) => e.textContent)),
        ['Mallet', 'Stick', 'Hand', 'Fist', 'Rawhide'], 'capitalised like the other tiles');
    await context.close();
});

test('a frame drum has no boom: its Boom slider is off until a shell encloses air again', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const boom = () => page.$eval('input[data-key="boomLevel"]', (i) => ({ disabled: i.disabled, title: i.title }));
    assert.deepEqual(await boom(), { disabled: false, title: '' }, 'the default great drum');
    const pick = (box, label) => page.evaluate(([box, label]) =>
        Array.from(document.querySelectorAll('#' + box + ' .tile, #' + box + ' .pre')).find((t) => t.textContent === label).click(),
    [box, label]);
    await pick('bodyTiles', 'Frame drum');
    assert.deepEqual(await boom(), { disabled: true, title: 'A frame drum encloses no air: it has no boom' });
    await pick('bodyTiles', 'War drum');
    assert.equal((await boom()).disabled, false);
    await pick('preList', 'Bendir');
    assert.equal((await boom()).disabled, true, 'a frame preset');
    await pick('preList', 'Davul');
    assert.equal((await boom()).disabled, false);
    await context.close();
});

test('double-click sets the preset value, or the fixed value for Room size and Volume', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const cases = [
        // preset (null: none selected), control, value after the double-click, marks edited
        ['Temple Drum', 'crack', 0.6, true],
        [null, 'crack', 0.5, true],
        ['Temple Drum', 'tension', 2, true],
        ['Temple Drum', 'cfg_size', 24, true],
        ['Giant\'s Drum', 'cfg_size', 60, true],
        [null, 'cfg_size', 36, true],
        ['Davul', 'pos', 0.3, true],
        ['Davul', 'headLevel', 0.9, true],
        ['Davul', 'room', 0.25, true],
        ['Davul', 'roomSize', 2.6, false],
        ['Davul', 'master', 1, false],
    ];
    for (const [preset, key, want, edits] of cases)
    {
        const label = (preset || 'no preset') + ' / ' + key;
        await clickPreset(page, preset || 'Great Drum');
        if (!preset) await page.evaluate(() => { state.sel = null; });
        const start = await page.evaluate((k) => { const d = CONTROLS.find((c) => c.key === k); return d.min + (d.max - d.min) * 0.9; }, key);
        await moveSlider(page, key, start);
        await page.evaluate(() => { state.edited = false; document.getElementById('edited').hidden = true; });
        await page.dblclick('input[data-key="' + key + '"]');
        const got = await page.evaluate((k) =>
            k === 'cfg_size' ? state.cfg.size : k === 'roomSize' ? roomSecs : state.params[k], key);
        assert.equal(got, want, label);
        assert.equal(parseFloat(await page.inputValue('input[data-key="' + key + '"]')), want, label);
        assert.equal(await editedShown(page), edits, label);
    }
    await context.close();
});

test('value texts', async () =>
{
    const { page, context } = await openPage(browser);
    const cases = [
        ['tension', 2, '+2.0 st'], ['tension', 0, '0.0 st'], ['tension', -3.5, '-3.5 st'], ['tension', 12, '+12.0 st'],
        ['pos', 0.1, 'centre'], ['pos', 0.12, '12%'], ['pos', 0.5, '50%'], ['pos', 0.78, '78%'], ['pos', 0.8, 'edge'],
        // the Mix faders in decibels: one decimal near unity, whole decibels below -10 dB, off at 0
        ['headLevel', 0.9, '-0.9 dB'], ['snareLevel', 2, '+6.0 dB'], ['boomLevel', 1, '0.0 dB'], ['shellLevel', 0.998, '0.0 dB'],
        ['headLevel', 0.5, '-6.0 dB'], ['boomLevel', 0.3, '-10 dB'], ['shellLevel', 0.01, '-40 dB'], ['snareLevel', 0, '-\u221e dB'],
        ['room', 0.25, '25%'], ['master', 1, '100%'], ['damp', 0.155, '16%'],
        ['roomSize', 2.6, '2.6 s'], ['roomSize', 0.4, '0.4 s'],
        ['cfg_size', 36, '36 in'], ['size', 48, '48 in'],
        ['rollRate', 14, '14.0 /s'], ['rollRate', 4.5, '4.5 /s'], ['flamMs', 28, '28 ms'],
    ];
    for (const [key, v, text] of cases)
    {
        await page.evaluate(([k, x]) => syncCtl(k, x), [key, v]);
        assert.equal(await valueText(page, key === 'size' ? 'cfg_size' : key), text, key + ' ' + v);
    }
    // a slider moved by hand shows its own text
    await moveSlider(page, 'tension', -7.5);
    assert.equal(await valueText(page, 'tension'), '-7.5 st');
    // start-up shows the room length and the volume
    await page.reload();
    assert.equal(await valueText(page, 'roomSize'), '2.6 s');
    assert.equal(await valueText(page, 'master'), '100%');
    await context.close();
});

test('the description names size, body, skin and beater', async () =>
{
    const { page, context } = await openPage(browser);
    const cases = [
        ['Great Drum', '36 inch great drum, cowhide head, wood stick'],
        ['Korvend Barrel', '40 inch great drum, hair-on hide head, fist'],
        ['Siege Drum', '34 inch war drum, hair-on hide head, felt mallet'],
        ['Bendir', '16 inch frame drum, goatskin head, hand'],
        ['Tabor', '14 inch war drum, calfskin head, wood stick'],
    ];
    await startAudio(page);
    for (const [preset, text] of cases)
    {
        await clickPreset(page, preset);
        assert.equal(await page.textContent('#preDesc'), text, preset);
        assert.equal(await page.textContent('#preName'), preset);
    }
    await context.close();
});

test('the preset list: three groups, thirteen factory presets, the selection drawn', async () =>
{
    const { page, context } = await openPage(browser);
    assert.deepEqual(await page.$$eval('#preList .grp', (els) => els.map((e) => e.textContent)),
        ['Great drums', 'War drums', 'Frame drums']);
    const names = await page.$$eval('#preList .pre', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['Great Drum', 'Soft Great Drum', 'Temple Drum', 'Giant\'s Drum', 'Korvend Barrel',
        'War Drum', 'Siege Drum', 'Davul', 'Tabor', 'Marching Drum', 'Shaman Drum', 'Bendir', 'Low Hand Drum']);
    assert.equal(await page.locator('#preList .pre.sel').textContent(), 'Great Drum');
    await startAudio(page);
    await clickPreset(page, 'Low Hand Drum');
    assert.deepEqual(await page.evaluate(() => state.cfg), { body: 'frame', skin: 'calf', surface: 'oak', beater: 'fist', size: 26 });
    assert.equal(await page.locator('#preList .pre.sel').textContent(), 'Low Hand Drum');
    await context.close();
});

test('a click on the tile already chosen changes nothing: no edited mark, no new drum, no tile rebuilt', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const cases = [
        // preset, the selected tile clicked
        ['Great Drum', '#bodyTiles .tile[title="Great drum"]'],
        ['Great Drum', '#skinTiles .tile[title="Cowhide"]'],
        ['Great Drum', '#beaterList .tile[title="Wood stick"]'],
        ['Bendir', '#bodyTiles .tile[title="Frame drum"]'],
        ['Bendir', '#skinTiles .tile[title="Goatskin"]'],
        ['Bendir', '#beaterList .tile[title="Hand"]'],
    ];
    for (const [preset, sel] of cases)
    {
        const label = preset + ' / ' + sel;
        await clickPreset(page, preset);
        await sleep(250);                        // the preset's own configuration has gone out
        await clearSent(page);
        await page.evaluate(() => { window.__tiles = Array.from(document.querySelectorAll('.tile')); });
        const cfg = await page.evaluate(() => JSON.stringify(state.cfg));
        await page.click(sel);
        await sleep(250);
        assert.equal(await editedShown(page), false, label + ': marked edited');
        assert.equal(await page.evaluate(() => state.edited), false, label);
        assert.deepEqual((await sent(page)).filter((m) => m.type === 'config'), [], label + ': the drum was rebuilt');
        assert.equal(await page.evaluate(() => JSON.stringify(state.cfg)), cfg, label);
        assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('.tile')).every((t, i) => t === window.__tiles[i])), true,
            label + ': the tiles were made anew');
    }
    // the tile next to it still changes the drum
    await page.click('#beaterList .tile[title="Fist"]');
    assert.equal(await editedShown(page), true);
    await page.waitForFunction(() => window.__sent.some((m) => m.type === 'config'));
    await context.close();
});

test('no two controls carry the same label, and every level and amount shows its unit', async () =>
{
    const { page, context } = await openPage(browser);
    const labels = await page.$$eval('#cards .lb', (els) => els.map((e) => e.textContent));
    const twice = labels.filter((l, i) => labels.indexOf(l) !== i);
    assert.deepEqual(twice, [], 'labels used twice');
    // every value text carries a unit or a word, as the sliders beside them do: none is a bare number
    const bare = await page.evaluate(() => Object.values(ctlEls).map((c) => [c.def.key, c.val.textContent]).filter(([, t]) => /^[-+]?[\d.]+$/.test(t)));
    assert.deepEqual(bare, [], 'values without a unit');
    await context.close();
});
