// The drum view's frame time while the drum rings, in headless Chromium at 1400 x 900: the
// ripple of 24 modes into the 112 x 112 image plus the whole drawing of the view. Each frame ends
// with a one-pixel read-back so the canvas really rasterises inside the measured time.
// Before that, the start-up: from a press of Start to the engine's first "layout" reply (audio
// context, worklet module, engine built), the median of several fresh pages.
// Run: node tests/page/frame-bench.mjs   (goal: under 4 ms a frame)
import { launch, openPage, startAudio, sleep } from './browser.mjs';

const FRAMES = 400;
const STARTS = 7;
const browser = await launch();

const starts = [];
for (let i = 0; i < STARTS; i++)
{
    const { page, context } = await openPage(browser, { viewport: { width: 1400, height: 900 } });
    starts.push(await page.evaluate(() => new Promise((resolve) =>
    {
        const t0 = performance.now();
        document.getElementById('startBtn').click();
        const look = () => (state.layout !== null ? resolve(performance.now() - t0) : setTimeout(look, 1));
        look();
    })));
    await context.close();
}
starts.sort((a, b) => a - b);
console.log(`start-up, Start to first layout, median of ${STARTS}: ${starts[STARTS >> 1].toFixed(1)} ms ` +
    `(fastest ${starts[0].toFixed(1)}, slowest ${starts[STARTS - 1].toFixed(1)})`);

const { page, context } = await openPage(browser, { viewport: { width: 1400, height: 900 } });
await startAudio(page);
await page.evaluate(() => fire('roll', 1));
await sleep(600);

const measure = (worst) => page.evaluate(({ frames, worst }) =>
{
    if (worst)
    {
        // every mode ringing: no weight is small enough to skip
        const L = state.layout;
        node.port.onmessage = null;
        state.frame = Object.assign({}, state.frame, { version: L.version, en: L.f.map((_, k) => 1 + k), hits: state.frame.hits });
    }
    const timed = (fn) =>
    {
        for (let i = 0; i < 20; i++) fn();
        const t0 = performance.now();
        for (let i = 0; i < frames; i++) fn();
        return (performance.now() - t0) / frames;
    };
    const ripple = timed(() => renderWaves(1 / 60));
    const frame = timed(() => { drawFrame(1 / 60); g2.getImageData(0, 0, 1, 1); });
    const ringing = state.frame.en.filter((e) => e > 0).length;
    return { ripple, frame, ringing, W, H, dpr };
}, { frames: FRAMES, worst });

const live = await measure(false);
const worst = await measure(true);
const line = (name, r) => console.log(`${name.padEnd(28)} ${r.frame.toFixed(3)} ms/frame   (ripple alone ${r.ripple.toFixed(3)} ms, ${r.ringing} modes ringing, view ${r.W}x${r.H} at ${r.dpr}x)`);
console.log(`drum view at 1400x900, ${FRAMES} frames each, goal < 4 ms/frame`);
line('rolling drum', live);
line('all 24 modes at full weight', worst);
await context.close();
await browser.close();
