// The page at the window sizes people use: what a click lands on, what fits, what shows without
// scrolling, and screenshots of each size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, startAudio, sleep, screenshotPath } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const clickPreset = (page, name) => page.locator('#preList .pre', { hasText: new RegExp('^' + name + '$') }).click();
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every control the page shows, with the part of it that can be seen: its box cut by the window
// and by every ancestor that clips (a scrolling list). For each, what the browser finds at the
// middle of that part, and whether that is the control itself.
function controlsUnderPoints()
{
    const seen = (e) =>
    {
        let r = e.getBoundingClientRect();
        let box = { l: Math.max(0, r.left), t: Math.max(0, r.top), r: Math.min(innerWidth, r.right), b: Math.min(innerHeight, r.bottom) };
        for (let a = e.parentElement; a; a = a.parentElement)
        {
            const st = getComputedStyle(a);
            if (st.overflowX === 'visible' && st.overflowY === 'visible') continue;
            if (a === document.body || a === document.documentElement) continue;
            r = a.getBoundingClientRect();
            box = { l: Math.max(box.l, r.left), t: Math.max(box.t, r.top), r: Math.min(box.r, r.right), b: Math.min(box.b, r.bottom) };
        }
        return box.r - box.l >= 2 && box.b - box.t >= 2 ? box : null;
    };
    const name = (e) => e.getAttribute('aria-label') || e.dataset.key || e.textContent.trim().slice(0, 24) || e.id || e.tagName;
    const out = [];
    for (const e of document.querySelectorAll('button, input, select, a[href], [role=button], [tabindex="0"]'))
    {
        if (!e.getClientRects().length || e.closest('[hidden]')) continue;
        const box = seen(e);
        if (!box) continue;
        const x = (box.l + box.r) / 2, y = (box.t + box.b) / 2;
        const hit = document.elementFromPoint(x, y);
        out.push({ name: name(e), x, y, ok: !!hit && e.contains(hit), hit: hit ? (hit.className && hit.className.baseVal === undefined ? hit.className : hit.tagName) + ' ' + (hit.textContent || '').trim().slice(0, 24) : 'nothing' });
    }
    return out;
}

test('a click lands on the control under the pointer, at every scroll position, in the narrow layouts', async () =>
{
    const sizes = [[900, 600], [1100, 800], [700, 900], [1150, 700]];
    for (const [width, height] of sizes)
    {
        const { page, context, errors } = await openPage(browser, { viewport: { width, height } });
        await startAudio(page);
        await clickPreset(page, 'Tabor');
        // the scroller: the window in one column, the main area in two
        const range = await page.evaluate(() =>
        {
            const m = document.getElementById('pageMain');
            return m.scrollHeight > m.clientHeight + 1 && getComputedStyle(m).overflowY !== 'visible'
                ? { main: true, max: m.scrollHeight - m.clientHeight }
                : { main: false, max: document.documentElement.scrollHeight - innerHeight };
        });
        assert.ok(range.max > 100, `${width}x${height} scrolls (${range.max} px)`);
        for (const frac of [0, 0.2, 0.4, 0.55, 0.7, 0.85, 1])
        {
            const label = `${width}x${height} scrolled ${Math.round(frac * 100)}%`;
            await page.evaluate(([r, f]) =>
            {
                const y = Math.round(r.max * f);
                if (r.main) document.getElementById('pageMain').scrollTop = y;
                else window.scrollTo(0, y);
            }, [range, frac]);
            await nextFrame(page);
            const controls = await page.evaluate(controlsUnderPoints);
            assert.ok(controls.length >= 8, label + ': controls in view');
            const wrong = controls.filter((c) => !c.ok).map((c) => `${c.name} at ${Math.round(c.x)},${Math.round(c.y)} is under ${c.hit}`);
            assert.deepEqual(wrong, [], label);

            // a real click on a slider in view moves that slider and loads nothing
            const slider = await page.evaluate(() =>
            {
                for (const key of ['crack', 'damp', 'pos', 'flamMs', 'room', 'headLevel'])
                {
                    const r = document.querySelector('input[data-key="' + key + '"]').getBoundingClientRect();
                    if (r.top >= 0 && r.bottom <= innerHeight) return { key, x: r.left + r.width / 2, y: r.top + r.height / 2 };
                }
                return null;
            });
            if (!slider) continue;
            await page.evaluate((k) => { const c = ctlEls[k]; c.input.value = c.input.max; c.input.dispatchEvent(new Event('input')); }, slider.key);
            await page.mouse.click(slider.x, slider.y);
            const after = await page.evaluate((k) => ({ sel: state.sel, name: document.getElementById('preName').textContent, v: state.params[k], max: +ctlEls[k].input.max }), slider.key);
            assert.deepEqual(after.sel, { user: false, i: 8 }, label + ': Tabor stays loaded after a click on ' + slider.key);
            assert.equal(after.name, 'Tabor', label);
            assert.ok(after.v < after.max * 0.8, `${label}: the click moved ${slider.key} to ${after.v}`);
        }
        assert.deepEqual(errors, []);
        await context.close();
    }
});

test('a phone: no sideways scroll; "?", the MIDI pill, the start card and the help panel on screen', async () =>
{
    const { page, context, errors } = await openPage(browser, { viewport: { width: 390, height: 844 } });
    const inside = (page, sel) => page.evaluate((s) =>
    {
        const r = document.querySelector(s).getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0 ? true : `${s}: ${JSON.stringify(r)}`;
    }, sel);
    for (const sel of ['#start .big', '#startBtn']) assert.equal(await inside(page, sel), true);
    await startAudio(page);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390, 'nothing wider than the window');
    assert.equal(await page.evaluate(() => document.querySelector('header').scrollWidth), 390);
    for (const sel of ['#helpBtn', '#midiPill']) assert.equal(await inside(page, sel), true);
    await page.click('#helpBtn');
    assert.equal(await inside(page, '#helpCard'), true);
    assert.equal(await inside(page, '#helpClose'), true);
    assert.equal(await page.evaluate(() => document.getElementById('helpCard').scrollWidth <= document.getElementById('helpCard').clientWidth), true);
    assert.deepEqual(errors, []);
    await context.close();
});

test('every pad label fits its pad, "Off-centre" at the narrowest three-column windows too', async () =>
{
    for (const [width, height] of [[1181, 800], [1200, 700], [1240, 900], [1300, 650], [1300, 800], [900, 600], [390, 844]])
    {
        const { page, context } = await openPage(browser, { viewport: { width, height } });
        await startAudio(page);
        const spill = await page.evaluate(() => Array.from(document.querySelectorAll('.pad')).flatMap((pad) =>
        {
            const p = pad.getBoundingClientRect();
            return Array.from(pad.children).filter((c) =>
            {
                const r = c.getBoundingClientRect();
                return r.left < p.left + 1 || r.right > p.right - 1 || r.top < p.top || r.bottom > p.bottom || c.scrollWidth > c.clientWidth + 1;
            }).map((c) => pad.dataset.kind + ' "' + c.textContent + '"');
        }));
        assert.deepEqual(spill, [], `${width}x${height}`);
        await context.close();
    }
});

test('short laptop windows show every control with no inner scroll; tall ones give the free height to the stage', async () =>
{
    const cases = [
        // window, fits without any scrolling
        [[1366, 680], true], [[1280, 650], true], [[1181, 660], true], [[1400, 900], true], [[1920, 1080], true], [[1250, 800], true],
        [[1190, 800], true],
    ];
    for (const [[width, height], fits] of cases)
    {
        const label = `${width}x${height}`;
        const { page, context } = await openPage(browser, { viewport: { width, height } });
        await startAudio(page);
        const r = await page.evaluate(() =>
        {
            const box = (e) => e.getBoundingClientRect();
            const scrolls = (e) => e.scrollHeight > e.clientHeight + 1;
            const hidden = [];
            const rows = [...document.querySelectorAll('#cards input, #cards .ctl')];
            for (const e of rows)
            {
                const b = box(e);
                if (b.top < 0 || b.bottom > innerHeight || b.left < 0 || b.right > innerWidth)
                    hidden.push((e.dataset.key || e.textContent) + ' at ' + Math.round(b.top) + '..' + Math.round(b.bottom));
            }
            const cards = [...document.querySelectorAll('#cards .card')].map(box);
            const pads = box(document.getElementById('pads'));
            const stage = box(document.getElementById('stage'));
            return {
                hidden,
                scrollers: ['pageMain', 'cards', 'tileCol', 'presetCol'].filter((id) => scrolls(document.getElementById(id))),
                cardScroll: [...document.querySelectorAll('.card')].some(scrolls),
                docScroll: document.documentElement.scrollHeight > innerHeight + 1,
                band: pads.top - Math.max(...cards.map((c) => c.bottom)),
                stageH: stage.height,
                stageBottom: stage.bottom,
            };
        });
        assert.deepEqual(r.hidden, [], label + ': controls out of the window');
        assert.equal(r.cardScroll, false, label);
        if (fits)
        {
            assert.deepEqual(r.scrollers, [], label + ': nothing scrolls inside');
            assert.equal(r.docScroll, false, label);
        }
        // the cards sit on the pads; the room above them is the stage's
        assert.ok(r.band >= 0 && r.band <= 14.5, `${label}: ${r.band} px between the cards and the pads`);
        assert.ok(r.stageH >= Math.max(220, 0.34 * height) - 1, `${label}: stage ${r.stageH} px`);
        await context.close();
    }
});

// Window sizes from a phone to a wide screen, the three layouts and the short one among them.
const SIZES = [[390, 844], [768, 1024], [1024, 768], [1100, 800], [1150, 700], [1180, 820], [1280, 650], [1366, 768],
    [1400, 900], [1920, 1080], [2560, 1440]];
const sound = (name) => ({ name, c: { body: 'war', skin: 'goat', surface: 'oak', beater: 'felt', size: 30 }, s: { crack: 0.2 } });
const storedSounds = (n) => ({ 'korvend.user': JSON.stringify(Array.from({ length: n }, (_, i) => sound('Sound ' + i))) });

test('at every size the drum and the pads are in view after Start, in the same place however many sounds are saved', async () =>
{
    for (const [width, height] of SIZES)
    {
        const size = `${width}x${height}`;
        const places = [];
        for (const n of [0, 3000])
        {
            const { page, context, errors } = await openPage(browser, { viewport: { width, height }, storage: n ? storedSounds(n) : null });
            await startAudio(page);
            await nextFrame(page);
            const r = await page.evaluate(() =>
            {
                const box = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right }; };
                return { stage: box('stage'), pads: box('pads'), scrolled: [scrollY, document.getElementById('pageMain').scrollTop] };
            });
            const label = `${size} with ${n} saved sounds`;
            assert.deepEqual(r.scrolled, [0, 0], label);
            for (const part of ['stage', 'pads'])
            {
                const b = r[part];
                assert.ok(b.top >= 0 && b.bottom <= height + 0.5 && b.left >= 0 && b.right <= width + 0.5,
                          `${label}: the ${part} at ${Math.round(b.top)}..${Math.round(b.bottom)} is not in the window`);
            }
            places.push(r);
            assert.deepEqual(errors, [], label);
            await context.close();
        }
        assert.deepEqual(places[1].stage, places[0].stage, size + ': the drum moved with the list');
        assert.deepEqual(places[1].pads, places[0].pads, size + ': the pads moved with the list');
    }
});

// Short windows of three columns (up to 779 px high) share the width beside the stage between two
// columns of cards, so that every control shows without scrolling; their sliders are shorter.
test('the cards use the width they are given: sliders of 150 px or more, no card alone beside an empty space', async () =>
{
    for (const [width, height] of SIZES)
    {
        const size = `${width}x${height}`;
        const least = width > 1180 && height <= 779 ? 100 : 150;
        const { page, context } = await openPage(browser, { viewport: { width, height } });
        await startAudio(page);
        const r = await page.evaluate((least) =>
        {
            const narrow = [...document.querySelectorAll('#cards .ctl input[type=range]')]
                .map((i) => [i.dataset.key, Math.round(i.getBoundingClientRect().width)]).filter(([, w]) => w < least);
            const grid = document.getElementById('cards');
            const rows = new Map();
            if (getComputedStyle(grid).display === 'grid')
                for (const c of grid.querySelectorAll('.card'))
                {
                    const b = c.getBoundingClientRect();
                    const row = rows.get(Math.round(b.top)) || [];
                    row.push(b);
                    rows.set(Math.round(b.top), row);
                }
            const g = grid.getBoundingClientRect();
            const gaps = [...rows.values()].map((row) => Math.round(g.right - Math.max(...row.map((b) => b.right))));
            return { narrow, gaps };
        }, least);
        assert.deepEqual(r.narrow, [], `${size}: sliders narrower than ${least} px`);
        assert.ok(r.gaps.every((gap) => gap <= 2), `${size}: a row of cards ends ${r.gaps} px short of the cards' right edge`);
        await context.close();
    }
});

test('"+ Save this sound" follows the last row of the list at every size', async () =>
{
    for (const [width, height] of SIZES)
    {
        for (const n of [0, 4, 3000])
        {
            const label = `${width}x${height} with ${n} saved sounds`;
            const { page, context } = await openPage(browser, { viewport: { width, height }, storage: n ? storedSounds(n) : null });
            await startAudio(page);
            const gap = await page.evaluate(() =>
            {
                const list = document.getElementById('preList').getBoundingClientRect();
                const rows = [...document.querySelectorAll('#preList .pre')].map((e) => e.getBoundingClientRect().bottom);
                const end = Math.min(list.bottom, Math.max(...rows));
                return document.getElementById('saveOpen').getBoundingClientRect().top - end;
            });
            assert.ok(gap >= 0 && gap <= 24, `${label}: ${Math.round(gap)} px between the list's last row and "+ Save this sound"`);
            await context.close();
        }
    }
});

test('screenshots of the start card, the page and the help panel at five window sizes', async () =>
{
    for (const [width, height] of [[390, 844], [900, 600], [1024, 768], [1280, 650], [1400, 900], [1920, 1080], [2560, 1440]])
    {
        const size = `${width}x${height}`;
        const { page, context, errors } = await openPage(browser, { viewport: { width, height } });
        await nextFrame(page);
        await page.screenshot({ path: screenshotPath(`sizes-${size}-start.png`) });
        await startAudio(page);
        await page.evaluate(() => fire('hit', 1));
        await sleep(300);
        await page.screenshot({ path: screenshotPath(`sizes-${size}.png`) });
        if (width <= 1100) await page.screenshot({ path: screenshotPath(`sizes-${size}-full.png`), fullPage: true });
        await page.click('#helpBtn');
        await nextFrame(page);
        await page.screenshot({ path: screenshotPath(`sizes-${size}-help.png`) });
        assert.deepEqual(errors, []);
        await context.close();
    }
});
