// The page by keyboard and for screen readers: focus, the help dialog, pads and rows as buttons,
// held strokes that always end, names and states, and axe-core's checks; and the start-up's
// small promises (one configuration, a failure that says what to do, MIDI inside the plug-in).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { launch, openPage, startAudio, sent, clearSent, sleep } from './browser.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const sound = (name, s = { crack: 0.2 }) => ({ name, c: { body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 30 }, s });
const stored = (list) => ({ 'korvend.user': JSON.stringify(list) });
const strokes = async (page) => (await sent(page)).filter((m) => m.type === 'trigger' || m.type === 'release')
    .map((m) => m.type + ' ' + m.kind + (m.type === 'trigger' ? ' ' + m.vel : ''));
// What has the focus: an id, a pad's kind, a preset row's list and index, or a tag.
const focused = (page) => page.evaluate(() =>
{
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    if (e.id) return '#' + e.id;
    if (e.classList.contains('pad')) return 'pad ' + e.dataset.kind;
    if (e.classList.contains('pick')) return 'row ' + e.dataset.user + ':' + e.dataset.i;
    if (e.classList.contains('del')) return 'del ' + e.dataset.i;
    return e.tagName;
});
const rowIndex = (page, name) => page.evaluate((n) => PRESETS.findIndex((p) => p.name === n), name);
const focusRow = (page, user, i) => page.focus(`#preList .pick[data-user="${user}"][data-i="${i}"]`);

test('Start has the focus on load and the page under the card takes none until it is pressed', async () =>
{
    const { page, context } = await openPage(browser);
    assert.equal(await focused(page), '#startBtn');
    assert.deepEqual(await page.evaluate(() => [pageHeader.inert, pageMain.inert]), [true, true]);
    for (let n = 0; n < 4; n++)
    {
        await page.keyboard.press('Tab');
        assert.ok(['#startBtn', 'body'].includes(await focused(page)), 'Tab stays off the covered page: ' + await focused(page));
    }
    await page.focus('#startBtn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => state.layout !== null, null, { timeout: 10000 });
    assert.equal(await page.isVisible('#start'), false);
    assert.deepEqual(await page.evaluate(() => [pageHeader.inert, pageMain.inert]), [false, false]);
    assert.equal(await focused(page), 'row 0:0', 'the focus goes on to the selected preset');
    await context.close();
});

test('preset rows: Enter and Space load the row and the focus stays on it', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    for (const [name, key] of [['Davul', 'Enter'], ['Bendir', ' '], ['Tabor', 'Enter']])
    {
        const i = await rowIndex(page, name);
        await focusRow(page, 0, i);
        await page.keyboard.press(key === ' ' ? 'Space' : key);
        assert.equal(await page.textContent('#preName'), name, key);
        assert.deepEqual(await page.evaluate(() => state.sel), { user: false, i });
        assert.equal(await focused(page), 'row 0:' + i, name + ' keeps the focus');
        assert.deepEqual(await page.$$eval('#preList .pick[aria-pressed="true"]', (els) => els.map((e) => e.textContent)), [name]);
    }
    // Tab moves on from the row to the next one
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'row 0:' + (await rowIndex(page, 'Tabor') + 1));
    await context.close();
});

test('a saved sound\'s "x" by keyboard arms and deletes, and never loads its row', async () =>
{
    const { page, context } = await openPage(browser, { storage: stored([sound('Alpha'), sound('Beta'), sound('Gamma')]) });
    await startAudio(page);
    await page.focus('#preList .del[data-i="1"]');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#preDesc'), 'Click x again to delete "Beta"');
    assert.deepEqual(await page.evaluate(() => state.sel), { user: false, i: 0 }, 'Enter on "x" does not load Beta');
    assert.equal(await page.textContent('#flashSay'), 'Click x again to delete "Beta"', 'the message is announced');
    await page.keyboard.press('Space');
    assert.deepEqual(await page.evaluate(() => userPresets.map((p) => p.name)), ['Alpha', 'Gamma']);
    assert.equal(await focused(page), 'del 1', 'the focus moves to the "x" now in its place');
    assert.equal(await page.textContent('#preName'), 'Great Drum');

    // the selected sound deleted: its name leaves the title, the message goes at once
    await page.locator('#preList .pre:has(.del)').nth(1).click();
    assert.equal(await page.textContent('#preName'), 'Gamma');
    await page.focus('#preList .del[data-i="1"]');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => userPresets.map((p) => p.name)), ['Alpha']);
    assert.equal(await page.evaluate(() => state.sel), null);
    assert.equal(await page.textContent('#preName'), '');
    assert.equal(await page.textContent('#preDesc'), '30 inch war drum, goatskin head, felt mallet');
    assert.equal(await page.textContent('#flashSay'), 'Deleted "Gamma"');
    await context.close();
});

test('the help panel is a dialog: the focus goes in, Tab stays inside, Escape and close give it back', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const cases = [
        // opened from, closed by, focus after
        ['#helpBtn', 'Escape', '#helpBtn'],
        ['#helpBtn', 'close', '#helpBtn'],
        ['#helpBtn', 'backdrop', '#helpBtn'],
        ['#midiPill', 'Escape', '#midiPill'],
    ];
    for (const [opener, how, back] of cases)
    {
        const label = opener + ' / ' + how;
        await page.focus(opener);
        await page.keyboard.press('Enter');
        assert.equal(await page.isVisible('#help'), true, label);
        assert.equal(await focused(page), '#helpClose', label + ': the focus moves in');
        assert.deepEqual(await page.evaluate(() => [pageHeader.inert, pageMain.inert]), [true, true], label);
        const inside = () => page.evaluate(() => document.getElementById('helpCard').contains(document.activeElement));
        for (let n = 0; n < 6; n++)
        {
            await page.keyboard.press('Tab');
            assert.equal(await inside(), true, `${label}: Tab ${n + 1} is on ${await focused(page)}`);
        }
        await page.focus('#helpClose');
        await page.keyboard.press('Shift+Tab');
        assert.equal(await inside(), true, label + ': Shift+Tab wraps round');
        assert.equal(await focused(page), '#importBtn', label + ': to the last control');
        if (how === 'Escape') await page.keyboard.press('Escape');
        else if (how === 'close') await page.click('#helpClose');
        else await page.click('#help', { position: { x: 4, y: 4 } });
        assert.equal(await page.isVisible('#help'), false, label);
        assert.equal(await focused(page), back, label + ': the focus comes back');
        assert.deepEqual(await page.evaluate(() => [pageHeader.inert, pageMain.inert]), [false, false], label);
    }
    const dialog = await page.evaluate(() => { const d = document.getElementById('helpCard'); return [d.getAttribute('role'), d.getAttribute('aria-modal'), document.getElementById(d.getAttribute('aria-labelledby')).textContent]; });
    assert.deepEqual(dialog, ['dialog', 'true', 'How to play']);
    await context.close();
});

test('the nine pads are buttons in the tab order; Enter and Space play them, held pads while the key is down', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const pads = await page.$$eval('.pad', (els) => els.map((e) => [e.tagName, e.tabIndex, e.dataset.kind]));
    assert.deepEqual(pads.map((p) => p[2]), ['hit', 'centre', 'off', 'edge', 'rim', 'dead', 'flam', 'roll', 'choke']);
    assert.ok(pads.every(([tag, tab]) => tag === 'BUTTON' && tab === 0));
    await page.focus('.pad[data-kind="hit"]');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'pad centre', 'Tab goes from pad to pad');

    await page.focus('.pad[data-kind="off"]');
    await clearSent(page);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.press('Space');
    assert.deepEqual(await strokes(page), ['trigger off 0.75', 'trigger off 1', 'trigger off 0.75']);

    for (const [kind, key] of [['roll', 'Space'], ['choke', 'Enter']])
    {
        await page.focus(`.pad[data-kind="${kind}"]`);
        await clearSent(page);
        await page.keyboard.down(key);
        await page.keyboard.down(key);              // auto-repeat
        assert.deepEqual(await strokes(page), ['trigger ' + kind + ' 0.75'], kind + ' held');
        assert.equal(await page.evaluate((k) => padEls[k].classList.contains('held'), kind), true);
        await page.keyboard.up(key);
        assert.deepEqual(await strokes(page), ['trigger ' + kind + ' 0.75', 'release ' + kind], kind + ' let go');
    }
    // a screen reader's activation (a click without a pointer) plays the pad once
    await clearSent(page);
    await page.evaluate(() => padEls.rim.click());
    assert.deepEqual(await strokes(page), ['trigger rim 0.75']);
    await context.close();
});

test('a held stroke ends when its key comes up in a text field, when the window loses the focus and when the page is hidden', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    // hold K, click "+ Save this sound" (the field takes the focus), let K go
    await clearSent(page);
    await page.keyboard.down('k');
    await page.click('#saveOpen');
    assert.equal(await focused(page), '#saveName');
    await page.keyboard.up('k');
    assert.deepEqual(await strokes(page), ['trigger roll 0.75', 'release roll']);
    await page.keyboard.press('Escape');

    const cases = [
        ['window blur', () => window.dispatchEvent(new Event('blur'))],
        ['page hidden', () =>
        {
            Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
            document.dispatchEvent(new Event('visibilitychange'));
            delete document.hidden;
        }],
    ];
    for (const [label, lose] of cases)
    {
        await page.focus('#pads .pad[data-kind="hit"]');
        await clearSent(page);
        await page.keyboard.down('Shift');
        await page.keyboard.down('L');                  // choke, by the keyboard
        await page.keyboard.up('Shift');
        const r = await page.locator('.pad[data-kind="roll"]').boundingBox();
        await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
        await page.mouse.down();                        // roll, held on its pad
        await page.evaluate(lose);
        const got = await strokes(page);
        assert.deepEqual(got.filter((m) => m.startsWith('release')).sort(), ['release choke', 'release roll'], label + ': ' + got.join(', '));
        assert.equal(await page.evaluate(() => document.querySelectorAll('.pad.held').length), 0, label);
        await page.mouse.up();
        await page.keyboard.up('L');
        assert.deepEqual((await strokes(page)).filter((m) => m.startsWith('release')).length, 2, label + ': nothing more once let go');
    }
    // a roll from MIDI keeps going: its note-off comes whether the window has the focus or not
    await page.evaluate(() => { fire('roll', 0.8); heldNotes.set(61, 'roll'); });
    await clearSent(page);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.deepEqual(await strokes(page), []);
    await context.close();
});

test('names and states: unique names, value texts as shown, the selected tile and row, a labelled name field, a live region', async () =>
{
    const { page, context } = await openPage(browser, { storage: stored([sound('Mine')]) });
    await startAudio(page);
    await page.click('#saveOpen');
    const cdp = await context.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const roles = new Set(['button', 'slider', 'textbox', 'combobox', 'link', 'checkbox', 'toggleButton', 'ToggleButton']);
    const named = nodes.filter((n) => !n.ignored && n.role && roles.has(n.role.value)).map((n) => [n.role.value, n.name ? n.name.value : '']);
    assert.ok(named.length > 50, named.length + ' controls');
    assert.deepEqual(named.filter(([, name]) => !name.trim()), [], 'every control has a name');
    const seen = new Map();
    for (const [role, name] of named) seen.set(name, (seen.get(name) || 0) + 1);
    assert.deepEqual([...seen].filter(([, n]) => n > 1), [], 'no two controls share a name');
    assert.ok(named.some(([role, name]) => role === 'textbox' && /name/i.test(name)), 'the name field is labelled');
    // the snare's two controls, named for what they do: the rattle's level in the mix, the snare on the head
    assert.ok(named.some(([, name]) => name === 'Rattle level') && named.some(([, name]) => name === 'Snare'));

    // every slider says what it shows, after a preset, a drag and a double-click alike
    const texts = () => page.evaluate(() => Object.values(ctlEls).map((c) => [c.def.key, c.input.getAttribute('aria-valuetext'), c.val.textContent]));
    const same = async (label) => { for (const [key, spoken, shown] of await texts()) assert.equal(spoken, shown, label + ' ' + key); };
    await same('at start');
    await page.evaluate(() => { const i = ctlEls.room.input; i.value = '0.6'; i.dispatchEvent(new Event('input')); });
    assert.equal(await page.getAttribute('input[data-key="room"]', 'aria-valuetext'), '60%');
    await page.dblclick('input[data-key="tension"]');
    await page.locator('#preList .pre', { hasText: /^Davul$/ }).click();
    await same('after Davul');
    assert.equal(await page.getAttribute('input[data-key="pos"]', 'aria-valuetext'), '30%');

    // the selected tiles and row say so
    await page.click('#beaterList .tile[title="Rawhide mallet"]');
    const pressed = await page.$$eval('.tile[aria-pressed="true"]', (els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(pressed, await page.evaluate(() => [bodyRow(state.cfg.body).name, skinRow(state.cfg.skin).name, beaterRow(state.cfg.beater).name]));
    assert.equal(await page.$$eval('.tile[aria-pressed="false"]', (els) => els.length), await page.$$eval('.tile', (els) => els.length - 3));
    assert.deepEqual(await page.$$eval('.pick[aria-pressed="true"]', (els) => els.map((e) => e.textContent)), ['Davul']);

    // a flash is announced through a polite status region
    assert.deepEqual(await page.evaluate(() => { const r = document.getElementById('flashSay'); return [r.getAttribute('role'), r.getAttribute('aria-live')]; }), ['status', 'polite']);
    await page.setInputFiles('#importFile', { name: 'in.json', mimeType: 'application/json', buffer: Buffer.from('[') });
    await page.waitForFunction(() => document.getElementById('flashSay').textContent === 'That file could not be read');
    await context.close();
});

// Contrast by the WCAG formula, from the colours the page computes.
function contrastOf(a, b)
{
    const lum = (rgb) =>
    {
        const c = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
}

test('contrast: small texts 4.5:1 on their ground, slider tracks and focus rings 3:1', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const colours = await page.evaluate(() =>
    {
        const probe = document.createElement('div');
        document.body.appendChild(probe);
        const rgb = (css) => { probe.style.color = ''; probe.style.color = css; return getComputedStyle(probe).color.match(/[\d.]+/g).slice(0, 3).map(Number); };
        const root = getComputedStyle(document.documentElement);
        const v = (name) => rgb(root.getPropertyValue(name).trim());
        const colourOf = (sel, prop = 'color') => rgb(getComputedStyle(document.querySelector(sel))[prop]);
        const rule = (part) =>
        {
            for (const sheet of document.styleSheets)
                for (const r of sheet.cssRules)
                    if (r.selectorText && r.selectorText.includes(part)) return r.style;
            return null;
        };
        const track = rule('::-webkit-slider-runnable-track').background.match(/var\((--[\w-]+)\)/);
        const out = {
            texts: [
                ['group heading', colourOf('.grp'), v('--bg')],
                ['version line', colourOf('#version'), v('--bg')],
                ['pad key hint', colourOf('.pad .key'), rgb('#2f2418')],
                ['value text', colourOf('.ctl .val'), v('--card')],
                ['description', colourOf('#preDesc'), rgb('#2e2216')],
                ['MIDI pill', colourOf('#midiPill'), v('--panel')],
            ],
            track: [track ? v(track[1]) : rgb(rule('::-webkit-slider-runnable-track').background), v('--card')],
        };
        padEls.hit.classList.add('hit');
        padEls.roll.classList.add('held');
        out.texts.push(['lit pad key hint', colourOf('.pad[data-kind="hit"] .key'), rgb('#6b4e26')]);
        out.texts.push(['held pad key hint', colourOf('.pad[data-kind="roll"] .key'), rgb('#4a3a20')]);
        padEls.hit.classList.remove('hit');
        padEls.roll.classList.remove('held');
        probe.remove();
        return out;
    });
    for (const [what, fg, bg] of colours.texts)
        assert.ok(contrastOf(fg, bg) >= 4.5, `${what}: ${contrastOf(fg, bg).toFixed(2)}:1`);
    assert.ok(contrastOf(...colours.track) >= 3, `slider track ${contrastOf(...colours.track).toFixed(2)}:1`);

    // the focus ring, reached by the keyboard, on the grounds it is drawn against
    for (const [sel, ground] of [['#preList .pick', '--panel2'], ['.pad', '--bg'], ['#bodyTiles .tile', '--bg'], ['#saveOpen', '--bg']])
    {
        await page.focus(sel);
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Tab');
        const ring = await page.evaluate(([s, g]) =>
        {
            const e = document.activeElement;
            const target = e.classList.contains('tile') ? e.querySelector('.face') : e;
            const st = getComputedStyle(target);
            const probe = document.createElement('div');
            document.body.appendChild(probe);
            const rgb = (css) => { probe.style.color = css; return getComputedStyle(probe).color.match(/[\d.]+/g).slice(0, 3).map(Number); };
            const r = { focusVisible: e.matches(':focus-visible'), style: st.outlineStyle, width: parseFloat(st.outlineWidth), colour: rgb(st.outlineColor),
                ground: rgb(getComputedStyle(document.documentElement).getPropertyValue(g).trim()) };
            probe.remove();
            return r;
        }, [sel, ground]);
        assert.equal(ring.focusVisible, true, sel);
        assert.equal(ring.style, 'solid', sel);
        assert.ok(ring.width >= 2, sel);
        assert.ok(contrastOf(ring.colour, ring.ground) >= 3, `${sel} ring ${contrastOf(ring.colour, ring.ground).toFixed(2)}:1`);
    }
    await context.close();
});

// axe-core's serious and critical findings, with every finding printed.
async function axeFindings(page, label)
{
    await page.evaluate(axeSource);
    const violations = await page.evaluate(async () => (await axe.run(document, { resultTypes: ['violations'] })).violations
        .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 6) })));
    for (const v of violations) console.log(`# axe ${label}: ${v.impact} ${v.id}: ${v.nodes.join(', ')}`);
    return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

test('axe-core finds nothing serious or critical with the start card, the page and the help panel', async () =>
{
    for (const [width, height] of [[1400, 900], [900, 600]])
    {
        const { page, context } = await openPage(browser, { viewport: { width, height }, storage: stored([sound('Mine')]) });
        const size = `${width}x${height}`;
        assert.deepEqual(await axeFindings(page, size + ' start card'), [], size + ' start card');
        await startAudio(page);
        await page.evaluate(() => fire('hit', 1));
        assert.deepEqual(await axeFindings(page, size + ' page'), [], size + ' page');
        await page.click('#saveOpen');
        await page.evaluate(() => flash('Imported 1 sound'));
        assert.deepEqual(await axeFindings(page, size + ' page, save row open'), [], size + ' save row');
        await page.click('#helpBtn');
        assert.deepEqual(await axeFindings(page, size + ' help panel'), [], size + ' help panel');
        await context.close();
    }
});

test('Start sends the drum once, even with a change still waiting', async () =>
{
    const { page, context } = await openPage(browser);
    // a preset loaded just before Start leaves its configuration waiting for the debounce
    await page.evaluate(() => { loadPreset(false, 7); document.getElementById('startBtn').click(); });
    await page.waitForFunction(() => state.layout !== null, null, { timeout: 10000 });
    await sleep(400);
    const configs = (await sent(page)).filter((m) => m.type === 'config');
    assert.deepEqual(configs, [{ type: 'config', cfg: { body: 'war', skin: 'goat', surface: 'oak', beater: 'stick', size: 22 } }]);
    const requests = await page.evaluate(() => calibId);
    assert.equal(requests, 1, 'one calibration');
    await context.close();
});

test('a Start that fails says what to do, and Start can be pressed again', async () =>
{
    const cases = [
        // what the browser lacks, the advice
        [() => { window.AudioContext = class { constructor() { throw new DOMException('The device is busy', 'NotAllowedError'); } }; },
            /^The sound could not start\. Check that speakers or headphones are connected .* then press Start again\. \(The device is busy\)$/],
        [() => { delete window.AudioWorkletNode; window.AudioWorkletNode = undefined; },
            /^This browser cannot play the drum\. Open the page in a current Chrome, Edge or Firefox\./],
    ];
    for (const [fn, advice] of cases)
    {
        const { page, context } = await openPage(browser, { init: [{ fn }] });
        await page.click('#startBtn');
        await page.waitForFunction(() => document.getElementById('startMsg').textContent !== '');
        assert.match(await page.textContent('#startMsg'), advice);
        assert.equal(await page.isVisible('#start'), true);
        assert.equal(await page.isEnabled('#startBtn'), true);
        assert.equal(await focused(page), '#startBtn');
        assert.deepEqual(await page.evaluate(() => [pageHeader.inert, pageMain.inert]), [true, true]);
        assert.equal(await page.getAttribute('#startMsg', 'role'), 'alert');
        await context.close();
    }
});

test('inside the plug-in the MIDI pill says MIDI comes from the host; the page asks the browser for none', async () =>
{
    const embed = (inDaw) => ({ fn: (d) =>
    {
        window.__JUCE__ = { initialisationData: { inDaw: [d] } };
        window.__asked = 0;
        Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { configurable: true, value: () => { window.__asked++; return new Promise(() => {}); } });
    }, arg: inDaw });
    for (const inDaw of [true, false])
    {
        const { page, context } = await openPage(browser, { init: [embed(inDaw)] });
        await startAudio(page);
        assert.equal(await page.getAttribute('#midiPill', 'title'), 'MIDI comes from the host', 'in a host: ' + inDaw);
        assert.equal(await page.evaluate(() => window.__asked), 0);
        await page.click('#helpBtn');
        assert.equal(await page.isVisible('#midiIn'), false, 'no empty input selector');
        await context.close();
    }
});

test('after saving, the focus is on the new sound\'s row, in view, however long the list', async () =>
{
    const many = Array.from({ length: 400 }, (_, i) => sound('Mine ' + i));
    for (const [how, list] of [['Enter', []], ['Enter', many], ['the Save button', many]])
    {
        const label = `${how}, ${list.length} saved before`;
        const { page, context } = await openPage(browser, { storage: stored(list) });
        await startAudio(page);
        await page.click('#saveOpen');
        await page.fill('#saveName', 'Newest');
        if (how === 'Enter') await page.press('#saveName', 'Enter');
        else await page.click('#saveBtn');
        assert.equal(await focused(page), 'row 1:' + list.length, label);
        const box = await page.evaluate(() =>
        {
            const r = document.activeElement.getBoundingClientRect(), l = document.getElementById('preList').getBoundingClientRect();
            return { inList: r.top >= l.top - 1 && r.bottom <= l.bottom + 1, inWindow: r.top >= 0 && r.bottom <= innerHeight, text: document.activeElement.textContent };
        });
        assert.deepEqual(box, { inList: true, inWindow: true, text: 'Newest' }, label);
        // the arrow keys go on from there, up the list
        await page.keyboard.press('ArrowUp');
        assert.equal(await focused(page), list.length ? 'row 1:' + (list.length - 1) : 'row 0:' + (await page.evaluate(() => PRESETS.length - 1)), label);
        await context.close();
    }
});

test('"?" opens the help and closes it again; typed into a field it is a letter', async () =>
{
    const { page, context } = await openPage(browser);
    await page.keyboard.press('Shift+Slash');
    assert.equal(await page.isVisible('#help'), false, 'not over the start card');
    await startAudio(page);
    const cases = [
        // focus before, the focus once the help is closed by "?" again
        ['.pad[data-kind="rim"]', 'pad rim'],
        ['#helpBtn', '#helpBtn'],
    ];
    for (const [from, back] of cases)
    {
        await page.focus(from);
        await page.keyboard.press('Shift+Slash');
        assert.equal(await page.isVisible('#help'), true, from);
        assert.equal(await focused(page), '#helpClose', from + ': the focus moves in');
        await page.keyboard.press('Shift+Slash');
        assert.equal(await page.isVisible('#help'), false, from);
        assert.equal(await focused(page), back, from);
    }
    await page.click('#saveOpen');
    await page.keyboard.type('Why?');
    assert.equal(await page.inputValue('#saveName'), 'Why?');
    assert.equal(await page.isVisible('#help'), false);
    await context.close();
});
