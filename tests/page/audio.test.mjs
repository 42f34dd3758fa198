// The drum sounding and drawn: audio out of the page's graph, the ripple and flashes of the
// drum view, the page served over loopback, and screenshots of the three layouts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { pathToFileURL } from 'node:url';
import { launch, openPage, startAudio, sent, clearSent, sleep, screenshotPath, pageFile, peakOver, repo } from './browser.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });


test('a strike comes out of the analyser; silence before it; the engine reports its modes', async () =>
{
    const { page, context, errors } = await openPage(browser);
    await startAudio(page);
    const layout = await page.evaluate(() => state.layout);
    assert.equal(layout.N, 24);
    assert.equal(layout.f.length, 24);
    assert.equal(await page.evaluate(() => basis.img.length), 24, 'one basis image per mode');
    await sleep(300);
    assert.ok(await peakOver(page, 200) < 1e-3, 'a drum nobody strikes is silent');
    assert.equal(await page.textContent('#meterVal'), '-\u221e dB');
    await page.evaluate(() => fire('hit', 1));
    const peak = await peakOver(page, 400);
    assert.ok(peak > 0.02 && peak <= 1, 'peak ' + peak);
    // the level meter shows it in dB
    const shown = parseFloat(await page.textContent('#meterVal'));
    assert.ok(shown > -40 && shown <= 0, 'meter ' + shown);
    // the frames carry the ringing modes, so the head ripples
    await page.waitForFunction(() => state.frame && state.frame.en.reduce((a, b) => a + b, 0) > 1e-4);
    assert.equal(await page.evaluate(() => renderWaves(1 / 60)), true);
    assert.ok(await page.evaluate(() => flashes.length + (lastHits > 0 ? 1 : 0)) > 0, 'the strike was seen');
    assert.deepEqual(errors, []);
    await context.close();
});

test('a context the browser suspended wakes with the next stroke', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    await page.evaluate(() => ctx.suspend());
    assert.equal(await page.evaluate(() => ctx.state), 'suspended');
    await page.keyboard.press('a');
    await page.waitForFunction(() => ctx.state === 'running');
    assert.ok(await peakOver(page, 400) > 0.01);
    await context.close();
});

test('every preset and body sounds, and the view follows each new drum', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    for (const name of ['Giant\'s Drum', 'Davul', 'Bendir'])
    {
        const before = await page.evaluate(() => state.layout.version);
        await page.locator('#preList .pre', { hasText: new RegExp('^' + name + '$') }).click();
        await page.waitForFunction((v) => state.layout.version !== v && basis.version === state.layout.version, before);
        await page.evaluate(() => fire('centre', 0.9));
        assert.ok(await peakOver(page, 300) > 0.01, name);
    }
    await context.close();
});

test('the ripple: nothing below the energy floor, light and dark where the modes swing', async () =>
{
    const { page, context } = await openPage(browser);
    await startAudio(page);
    const result = await page.evaluate(() =>
    {
        const L = state.layout;
        const frame = (en) => ({ type: 'frame', version: L.version, en, glide: 1, hits: 0, pos: 0.15, boom: 0, choke: 0 });
        const quiet = new Array(L.N).fill(0.9e-4 / L.N);
        state.frame = frame(quiet);
        const drawnQuiet = renderWaves(0.016);
        // the fundamental alone, at phase 0: the whole head bulges one way, brightest at the centre
        basis.phase.fill(0);
        const one = new Array(L.N).fill(0);
        one[0] = 25;
        state.frame = frame(one);
        renderWaves(0);
        const px = (x, y) => Array.from(rippleImg.data.slice((y * TEX + x) * 4, (y * TEX + x) * 4 + 4));
        const centre = px(56, 56), corner = px(0, 0);
        // a frame of an older drum is not drawn over the new one
        state.frame = Object.assign(frame(one), { version: L.version - 1 });
        const stale = renderWaves(0.016);
        return { drawnQuiet, centre, corner, stale };
    });
    assert.equal(result.drawnQuiet, false);
    assert.deepEqual(result.centre.slice(0, 3), [255, 246, 220]);
    assert.ok(result.centre[3] >= 230, 'alpha ' + result.centre[3]);
    assert.equal(result.corner[3], 0, 'outside the head nothing is painted');
    assert.equal(result.stale, false);
    await context.close();
});

test('the pitch read-out and the audio line in the help panel', async () =>
{
    const { page, context } = await openPage(browser);
    assert.equal(await page.textContent('#stGlide'), '-');
    await startAudio(page);
    await page.click('#helpBtn');
    // the engine's own frames stop here, so the test's frames stay put
    await page.evaluate(() => { node.port.onmessage = null; state.frame = Object.assign({}, state.frame, { glide: 1.025 }); });
    await page.waitForFunction(() => document.getElementById('stGlide').textContent === '+30 cents');
    await page.evaluate(() => { state.frame = Object.assign({}, state.frame, { glide: 1.0004 }); });
    await page.waitForFunction(() => document.getElementById('stGlide').textContent === 'steady');
    const stat = await page.textContent('#stat');
    assert.match(stat, /^audio \d+ Hz, \d+ ms base latency$/);
    await page.click('#help', { position: { x: 5, y: 5 } });
    assert.equal(await page.isVisible('#help'), false, 'a click on the backdrop closes the panel');
    await page.click('#helpBtn');
    await page.click('#helpClose');
    assert.equal(await page.isVisible('#help'), false);
    await context.close();
});

test('served over loopback the page starts and plays as from disk', async () =>
{
    const file = pageFile;
    const server = http.createServer((req, res) =>
    {
        if (req.url !== '/' && req.url !== '/index.html') { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(fs.readFileSync(file));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(() => localStorage.clear());
    await page.click('#startBtn');
    await page.waitForFunction(() => state.layout !== null, null, { timeout: 10000 });
    await page.evaluate(() => fire('hit', 1));
    assert.ok(await peakOver(page, 400) > 0.02);
    await page.waitForFunction(() => state.params.calib !== 1, null, { timeout: 15000 });
    assert.deepEqual(errors, []);
    await context.close();
    server.close();
});

test('screenshots of the three layouts', async () =>
{
    const sizes = [[1400, 900], [1100, 800], [700, 900]];
    for (const [width, height] of sizes)
    {
        const { page, context, errors } = await openPage(browser, { viewport: { width, height } });
        await page.screenshot({ path: screenshotPath(`page-start-${width}x${height}.png`) });
        await startAudio(page);
        await page.evaluate(() => fire('hit', 1));
        await sleep(350);
        await page.screenshot({ path: screenshotPath(`page-${width}x${height}.png`), fullPage: true });
        // the page fills the window without scrolling where it has room
        const scrolls = await page.evaluate(() => document.documentElement.scrollHeight > innerHeight + 1);
        assert.equal(scrolls, width <= 1100, `${width}x${height} scrolling`);
        if (width === 1400)
        {
            await page.locator('#preList .pre', { hasText: /^War Drum$/ }).click();
            await sleep(400);
            await page.evaluate(() => fire('hit', 1));
            await sleep(250);
            await page.screenshot({ path: screenshotPath(`page-war-${width}x${height}.png`) });
            await page.locator('#preList .pre', { hasText: /^Shaman Drum$/ }).click();
            await sleep(400);
            await page.evaluate(() => { fire('choke', 1); });
            await sleep(250);
            await page.screenshot({ path: screenshotPath(`page-frame-choked-${width}x${height}.png`) });
            await page.click('#helpBtn');
            await page.screenshot({ path: screenshotPath(`page-help-${width}x${height}.png`) });
        }
        assert.deepEqual(errors, []);
        await context.close();
    }
});

test('layout: three columns, then two, then one; the stage a third of the window high or more', async () =>
{
    const cases = [
        // window, columns side by side, stage height, pad rows, version line shown (with three
        // columns the stage takes what the cards and pads leave)
        [[1400, 900], 3, 386, 1, true],
        [[1400, 600], 3, 261, 1, true],
        [[1150, 850], 2, 289, 1, true],
        [[1100, 800], 1, 272, 1, false],
        [[700, 900], 1, 306, 3, false],
    ];
    for (const [[width, height], columns, stageH, padRows, version] of cases)
    {
        const label = `${width}x${height}`;
        const { page, context } = await openPage(browser, { viewport: { width, height } });
        const box = await page.evaluate(() =>
        {
            const r = (id) => document.getElementById(id).getBoundingClientRect();
            return {
                pre: r('presetCol'), tiles: r('tileCol'), stage: r('stage'),
                padRows: new Set(Array.from(document.querySelectorAll('.pad')).map((p) => Math.round(p.getBoundingClientRect().top))).size,
                version: document.getElementById('version').offsetParent !== null,
            };
        });
        const side = [box.pre, box.tiles, box.stage];
        const sideBySide = 1 + (box.tiles.left >= box.pre.right ? 1 : 0) + (box.stage.left >= box.tiles.right ? 1 : 0);
        assert.equal(sideBySide, columns, label + ' columns');
        if (columns >= 2) assert.equal(Math.round(side[0].width), 250, label + ' preset column');
        if (columns === 3) assert.equal(Math.round(side[1].width), 280, label + ' tile column');
        if (columns === 2) assert.ok(box.tiles.bottom <= box.stage.top, label + ' tiles above the stage');
        assert.ok(Math.abs(box.stage.height - stageH) <= 1, `${label} stage ${box.stage.height}`);
        assert.equal(box.padRows, padRows, label + ' pad rows');
        assert.equal(box.version, version, label + ' version line');
        await context.close();
    }
});

test('served over loopback the page asks for nothing but itself: its icon is inline', async () =>
{
    const asked = [];
    const server = http.createServer((req, res) =>
    {
        asked.push(req.url);
        if (req.url !== '/') { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(fs.readFileSync(pageFile));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try
    {
        const page = await context.newPage();
        await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
        // the browser asks for an icon after the load, when the page names none
        await sleep(1500);
        assert.deepEqual(asked, ['/']);
        assert.match(await page.getAttribute('link[rel="icon"]', 'href'), /^data:image\/svg\+xml,/);
    }
    finally
    {
        await context.close();
        server.close();
    }
});

// The page as a build without emscripten writes it (the source page, whose module element is
// empty), and one whose module is damaged.
test('a page without its engine says so and what to do; an engine that fails brings the start card back with word of it', async () =>
{
    const { page, context, errors } = await openPage(browser, { url: pathToFileURL(path.join(repo, 'page', 'index.html')).href });
    assert.match(await page.textContent('#startMsg'), /^This page was built without its drum engine, so it cannot play in a browser\. Build it where emscripten is installed .*build\/page\/index\.html, or play the drum in the plug-in\.$/);
    assert.equal(await page.isVisible('#startMsg'), true);
    assert.equal(await page.isEnabled('#startBtn'), false, 'Start would only start a silent page');
    assert.equal(await page.getAttribute('#startMsg', 'role'), 'alert');
    assert.equal(await page.isVisible('#start'), true);
    assert.deepEqual(errors, []);
    await context.close();

    const broken = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'korvend-page-')), 'index.html');
    const html = fs.readFileSync(pageFile, 'utf8');
    const at = html.indexOf('<script type="application/wasm" id="korvend-engine-module">');
    assert.ok(at > 0, 'the built page carries its module');
    fs.writeFileSync(broken, html.slice(0, at) + '<script type="application/wasm" id="korvend-engine-module">AAAAAAAA' +
        html.slice(html.indexOf('</script>', at)));
    const b = await openPage(browser, { url: pathToFileURL(broken).href });
    assert.equal(await b.page.textContent('#startMsg'), '', 'a module is there: nothing to say before Start');
    await b.page.click('#startBtn');
    await b.page.waitForFunction(() => document.getElementById('startMsg').textContent !== '', null, { timeout: 10000 });
    assert.match(await b.page.textContent('#startMsg'), /^The drum engine stopped with an error, so the drum is silent\. Press Start to try again/);
    assert.equal(await b.page.isVisible('#start'), true, 'the start card is back');
    assert.equal(await b.page.isEnabled('#startBtn'), true);
    assert.equal(await b.page.evaluate(() => ctx), null, 'the silent audio is closed');
    // Start again tries again, and says so again
    await b.page.evaluate(() => { document.getElementById('startMsg').textContent = ''; });
    await b.page.click('#startBtn');
    await b.page.waitForFunction(() => document.getElementById('startMsg').textContent !== '', null, { timeout: 10000 });
    assert.equal(await b.page.isVisible('#start'), true);
    assert.deepEqual(b.errors, []);
    await b.context.close();
    fs.rmSync(path.dirname(broken), { recursive: true, force: true });
});
