// Shared fixture of the page tests: headless Chromium opening the built page from disk (KORVEND_PAGE,
// which CTest sets; build/page/index.html otherwise: page/index.html with the engine module
// inlined), with every message the page posts to its engine node recorded in window.__sent.
import { chromium } from 'playwright-core';
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const pageFile = process.env.KORVEND_PAGE || path.join(repo, 'build', 'page', 'index.html');
if (!fs.existsSync(pageFile))
    throw new Error(`no built page at ${pageFile}: build the target korvend_page first`);
export const pageURL = pathToFileURL(pageFile).href;
export const shotDir = process.env.KORVEND_SCREENSHOTS || path.join(repo, 'build', 'screenshots');

const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required'];

export async function launch()
{
    return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: FLAGS });
}

// Records the node's outgoing messages; runs before the page's own scripts.
function spy()
{
    window.__sent = [];
    const Real = window.AudioWorkletNode;
    if (!Real) return;
    window.AudioWorkletNode = class extends Real
    {
        constructor(...args)
        {
            super(...args);
            const port = this.port;
            const post = port.postMessage.bind(port);
            port.postMessage = (m) =>
            {
                window.__sent.push(JSON.parse(JSON.stringify(m)));
                post(m);
            };
        }
    };
}

// Opens the page in a fresh context (whose storage starts empty). `init` scripts run before the
// page's own (fake MIDI, an embedding host). `storage` is written into local storage by a script
// that runs ahead of the page on the first load only (marked by the URL's fragment, which it then
// drops), so the page reads it at start-up and a later reload reads what the page stored. `url`
// opens another copy of the page (one built differently).
export async function openPage(browser, { viewport = { width: 1400, height: 900 }, init = [], storage = null, url = pageURL } = {})
{
    const context = await browser.newContext({ viewport, acceptDownloads: true });
    await context.addInitScript(spy);
    if (storage)
        await context.addInitScript((items) =>
        {
            if (location.hash !== '#seed') return;
            for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
            history.replaceState(null, '', location.pathname);
        }, storage);
    for (const s of init) await context.addInitScript(s.fn, s.arg);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(storage ? url + '#seed' : url);
    return { context, page, errors };
}

// Another load of the page in the same context, while the first stays open (the browser keeps
// a context's storage for as long as a page of its origin holds it). The first page's writes
// reach the browser's storage on their own time: on a loaded machine a second page opened at once
// can still read the old values. With `settled` (a function run in the new page), a page that
// does not see them yet is closed and opened again, up to four times, and every retry is printed.
export async function reopen(context, settled = null, arg = undefined)
{
    for (let attempt = 1; ; ++attempt)
    {
        const page = await context.newPage();
        await page.goto(pageURL);
        if (!settled || attempt === 4 || await page.evaluate(settled, arg)) return page;
        console.log(`retry: the second page did not see the first page's storage yet (attempt ${attempt})`);
        await page.close();
        await sleep(500);
    }
}

// Presses Start and waits until the engine has answered with its layout.
export async function startAudio(page)
{
    await page.click('#startBtn');
    await page.waitForFunction(() => state.layout !== null, null, { timeout: 10000 });
}

// What the page sent, without the calibration gain: the worker answers in its own time, so a
// test that wants it reads window.__sent itself.
export const sent = (page) => page.evaluate(() => window.__sent.filter((m) => !(m.type === 'param' && m.name === 'calib')));
export const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function screenshotPath(name)
{
    fs.mkdirSync(shotDir, { recursive: true });
    return path.join(shotDir, name);
}

// The output's peak over the next `ms` milliseconds, read from the page's analyser.
export const peakOver = (page, ms) => page.evaluate((ms) => new Promise((resolve) =>
{
    const buf = new Float32Array(analyser.fftSize);
    let peak = 0;
    const t0 = performance.now();
    const look = () =>
    {
        analyser.getFloatTimeDomainData(buf);
        for (const v of buf) peak = Math.max(peak, Math.abs(v));
        if (performance.now() - t0 < ms) setTimeout(look, 10);
        else resolve(peak);
    };
    look();
}), ms);
