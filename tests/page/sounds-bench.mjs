// Time of the saved-sound list's operations with many sounds, in headless Chromium at 1400 x 900:
// selecting a saved sound, deleting one (the second click on its "x"), saving another, a reload of
// the page, and scrolling through the list. It prints the timings; it is no test.
//
//   node tests/page/sounds-bench.mjs [COUNT ...]        (default: 1000 10000)
//
// KORVEND_PAGE names the page (build/page/index.html otherwise), so the same script times an older
// build. Each operation is timed three ways, the median of several runs:
//   work   - the page's handler and the style and layout it leaves (forced at once);
//   frame  - from the click to the start of the next frame, the one that shows the change (a
//            display's vsync wait included);
//   stored - from the click until storage holds the changed list (delete and save).
// Reload: from the start of the navigation to the first frame after the load event. Scrolling: the
// list moved 60 px every animation frame for 3 s; the frame intervals' median, 95th percentile and
// worst, and how many frames took longer than 20 ms (a 60 Hz display draws every 16.7 ms).
import { launch, openPage, sleep, pageFile } from './browser.mjs';

const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!counts.length) counts.push(1000, 10000);
const RUNS = 5;

// Sounds as a player saves them: a name, the drum, all fourteen sound keys.
function sounds(n)
{
    const bodies = ['great', 'war', 'frame'], skins = ['cowhide', 'goat', 'calf', 'hair', 'synthetic'];
    const beaters = ['felt', 'stick', 'hand', 'fist', 'rawhide'], words = ['Deep', 'Dry', 'Low', 'Bright', 'War', 'Temple'];
    return Array.from({ length: n }, (_, i) => ({
        name: words[i % words.length] + ' drum ' + (i + 1),
        c: { body: bodies[i % 3], skin: skins[i % 5], surface: 'oak', beater: beaters[(i >> 1) % 5], size: 14 + (i % 50) },
        s: { heelToe: 45, crack: Math.round((i % 100)) / 100, pos: 0.15, tension: (i % 9) - 4, damp: 0.15, glide: 0.5,
             snare: 0, rollRate: 14, flamMs: 28, headLevel: 0.9, boomLevel: 0.9, shellLevel: 0.6, snareLevel: 0.7, room: 0.25 },
    }));
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
const ms = (v) => v.toFixed(1).padStart(8) + ' ms';

// One timed action in the page: `act` runs, then style and layout are forced (work); then the
// time to the next frame (frame) and, when the action changes the list, until storage has it.
const timed = (page, act, stores = false) => page.evaluate(async ([src, stores]) =>
{
    const act = new Function(src);
    const before = stores ? localStorage.getItem('korvend.user') : null;
    const t0 = performance.now();
    act();
    void document.body.offsetHeight;
    const work = performance.now() - t0;
    const frame = await new Promise((r) => requestAnimationFrame(() => r(performance.now() - t0)));
    let stored = null;
    for (let k = 0; stores && k < 1000 && stored === null; k++)
    {
        if (localStorage.getItem('korvend.user') !== before) stored = performance.now() - t0;
        else await new Promise((r) => setTimeout(r, 2));
    }
    return { work, frame, stored };
}, [act, stores]);

// A saved sound's row in view, by its place among the rows shown (the middle one by default).
const PICK_ROW = `
    const rows = [...document.querySelectorAll('#preList .pre')].filter((r) => r.querySelector('.del'));
    const box = (r) => r.getBoundingClientRect();
    const shown = rows.filter((r) => box(r).top >= 0 && box(r).bottom <= innerHeight);
    return shown[Math.floor(shown.length / 2)] || rows[0];`;

async function measure(browser, n)
{
    const { page, context } = await openPage(browser, { viewport: { width: 1400, height: 900 },
        storage: { 'korvend.user': JSON.stringify(sounds(n)) } });
    await page.waitForFunction((n) => userPresets.length === n, n, { timeout: 60000 });
    await page.click('#startBtn');
    await page.waitForFunction(() => state.layout !== null, null, { timeout: 30000 });
    await page.evaluate((src) => { window.__row = new Function(src); }, PICK_ROW);
    const r = { n, elements: await page.evaluate(() => document.getElementsByTagName('*').length) };

    const select = [], del = [], save = [];
    for (let k = 0; k < RUNS; k++)
    {
        // scroll the saved list part way down, so the row clicked is one of thousands
        await page.evaluate((f) =>
        {
            const first = document.querySelector('#preList .del');
            for (let a = first && first.parentElement; a; a = a.parentElement)
                if (a.scrollHeight > a.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(a).overflowY)) { a.scrollTop = f * (a.scrollHeight - a.clientHeight); break; }
        }, 0.3 + 0.1 * k);
        await sleep(100);
        select.push(await timed(page, `window.__row().querySelector('.pick').click();`));
        await sleep(100);
        await page.evaluate(() => { window.__del = window.__row().querySelector('.del'); window.__del.click(); });
        del.push(await timed(page, `window.__del.click();`, true));
        await sleep(100);
        await page.evaluate(() => { document.getElementById('saveOpen').click(); document.getElementById('saveName').value = 'Bench ' + Date.now(); });
        save.push(await timed(page, `document.getElementById('saveBtn').click();`, true));
        await sleep(100);
    }
    for (const [name, list] of [['select', select], ['delete', del], ['save', save]])
        r[name] = { work: median(list.map((x) => x.work)), frame: median(list.map((x) => x.frame)),
                    stored: list[0].stored === null ? null : median(list.map((x) => x.stored)) };

    // what a player sees after a reload: the first frame after the load
    const reloads = [];
    for (let k = 0; k < 3; k++)
    {
        await page.reload({ waitUntil: 'load' });
        reloads.push(await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => setTimeout(() => res(performance.now()), 0)))));
    }
    r.reload = median(reloads);

    // scrolling the list, as a wheel or a drag moves it
    r.scroll = await page.evaluate(() => new Promise((resolve) =>
    {
        const first = document.querySelector('#preList .del');
        let box = null;
        for (let a = first && first.parentElement; a && !box; a = a.parentElement)
            if (a.scrollHeight > a.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(a).overflowY)) box = a;
        if (!box) { resolve(null); return; }
        box.scrollTop = 0;
        const gaps = [];
        let last = 0;
        const t0 = performance.now();
        const step = (now) =>
        {
            if (last) gaps.push(now - last);
            last = now;
            box.scrollTop += 60;
            if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) box.scrollTop = 0;
            if (now - t0 < 3000) requestAnimationFrame(step);
            else
            {
                gaps.sort((a, b) => a - b);
                resolve({ p50: gaps[gaps.length >> 1], p95: gaps[Math.floor(gaps.length * 0.95)], worst: gaps[gaps.length - 1],
                          slow: gaps.filter((g) => g > 20).length, frames: gaps.length });
            }
        };
        requestAnimationFrame(step);
    }));
    await context.close();
    return r;
}

const browser = await launch();
console.log(`saved sounds in ${pageFile}, at 1400x900; medians of ${RUNS} runs (reload: of 3)`);
console.log('goal at 10000: select, delete and save under 50 ms, reload under 1 s, scrolling at 60 frames a second');
for (const n of counts)
{
    const r = await measure(browser, n);
    console.log(`\n${n} saved sounds: ${r.elements} elements in the page`);
    for (const k of ['select', 'delete', 'save'])
        console.log(`  ${k.padEnd(8)} work ${ms(r[k].work)}   to the next frame ${ms(r[k].frame)}` +
                    (r[k].stored === null ? '' : `   stored ${ms(r[k].stored)}`));
    console.log(`  reload   ${ms(r.reload)}   (navigation start to the first frame after load)`);
    if (r.scroll)
        console.log(`  scroll   frame interval median ${ms(r.scroll.p50)}, 95th percentile ${ms(r.scroll.p95)}, worst ${ms(r.scroll.worst)}; ` +
                    `${r.scroll.slow} of ${r.scroll.frames} frames over 20 ms`);
}
await browser.close();
