// The built page as a user opens it, in headless Chromium, from disk and from a loopback http
// server: after Start the drum sounds (the page's analyser hears a hit, silence before it) and the
// calibration worker answers (the page applies the gain its engine measures for the drum).

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

import { PAGE, loadKorvend } from './harness.mjs';
import { launch, peakOver } from '../page/browser.mjs';


function serve()
{
    const server = http.createServer((req, res) =>
    {
        if (req.url !== '/' && req.url !== '/index.html')
        {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fs.readFileSync(PAGE));
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the built page sounds and calibrates from file:// and from a loopback server', { timeout: 240000 }, async (t) =>
{
    const K = loadKorvend();
    const server = await serve();
    const browser = await launch();
    try
    {
        const origins = [['file://', pathToFileURL(PAGE).href], ['http', `http://127.0.0.1:${server.address().port}/`]];
        for (const [name, url] of origins)
        {
            await t.test(name, async () =>
            {
                const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
                const page = await context.newPage();
                const errors = [];
                page.on('pageerror', (e) => errors.push(e.message));
                try
                {
                    await page.goto(url);
                    await page.click('#startBtn');
                    await page.waitForFunction(() => state.layout !== null, null, { timeout: 10000 });
                    assert.equal(await page.evaluate(() => state.layout.N), 24);
                    assert.ok(await peakOver(page, 200) < 1e-3, 'a drum nobody strikes is silent');
                    await page.evaluate(() => fire('hit', 1));
                    const peak = await peakOver(page, 400);
                    assert.ok(peak > 0.02 && peak <= 1, `the analyser hears the hit (peak ${peak})`);

                    // The worker's reply: the gain the engine measures for this drum, with the
                    // page's sound, at this rate.
                    await page.waitForFunction(() => state.params.calib !== 1, null, { timeout: 15000 });
                    const { cfg, sr, calib, params } = await page.evaluate(() =>
                        ({ cfg: state.cfg, sr: ctx.sampleRate, calib: state.params.calib, params: state.params }));
                    assert.equal(calib, K.calibrationGain(K.parseConfig(cfg), sr, params));
                    assert.notEqual(calib, K.calibrationGain(K.parseConfig(cfg), sr), 'the page\'s own sound is measured');
                    assert.deepEqual(errors, []);
                }
                finally
                {
                    await context.close();
                }
            });
        }
    }
    finally
    {
        await browser.close();
        server.close();
    }
});
