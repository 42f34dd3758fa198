// The page as the plug-in serves it, in headless Chromium, with a stand-in for the plug-in's
// native side: it records every event the page emits and answers like the editor does (a batch
// every 33 ms once the page has said "hello", carrying layout, frame and level).
import { chromium } from "playwright-core";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
// The built page (KORVEND_PAGE, which CTest sets; build/page/index.html otherwise): the document the
// plug-in compiles in.
export const PAGE_FILE = process.env.KORVEND_PAGE || path.join(ROOT, "build", "page", "index.html");
if (!fs.existsSync(PAGE_FILE))
    throw new Error(`no built page at ${PAGE_FILE}: build the target korvend_page first`);
export const BRIDGE_FILE = path.join(ROOT, "page", "bridge.js");
export const ORIGIN = "http://korvend.test";

const FLAGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
];

export function launch()
{
    return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: FLAGS });
}

// The sample rate as the editor writes it: general notation, six significant digits.
function formatRate(sr)
{
    return String(Number(Number(sr).toPrecision(6)));
}

// The room length the processor holds when it serves the page: a loaded snapshot's "roomSize",
// held to 0.4 to 5 s, or a fresh instance's 2.6 s.
function processorRoom(savedText)
{
    let s = null;
    try { s = JSON.parse(savedText); } catch (e) { s = null; }
    const v = s && typeof s === "object" && typeof s.roomSize === "number" ? s.roomSize : 2.6;
    return Math.min(5, Math.max(0.4, v));
}

// The page with the initialisation object and the bridge ahead of everything else, exactly as
// the editor rewrites it. `savedText` is the stored snapshot text, or null when none is stored.
// `roomSize` is the processor's room length (undefined: as the processor would hold it after
// loading `savedText`; null: left out). `extra` adds fields to the initialisation object (JSON
// text of an object's members).
export function rewritePage(html, { sr = 48000, savedText = null, hv = true, extra = "", roomSize = undefined } = {})
{
    if (!hv)
        return html.replace("<head>", "<head><script src=\"bridge.js\"></script>");
    const saved = (savedText === null ? "null" : savedText).split("</").join("<\\/");
    const room = roomSize === undefined ? processorRoom(savedText) : roomSize;
    const inject = "<script>window.__HV__ = { sr: " + formatRate(sr) + ", userKey: \"korvend.user\"" +
                   (room === null ? "" : ", roomSize: " + room) + ", saved: " + saved +
                   (extra ? ", " + extra : "") + " };</script><script src=\"bridge.js\"></script>";
    const at = html.indexOf("<head>");
    if (at < 0)
        return inject + html;
    return html.slice(0, at + 6) + inject + html.slice(at + 6);
}

// What the plug-in's window would answer for a path: the last path component decides.
function serve(urlPath, served)
{
    const name = urlPath.split("?")[0].split("/").pop();
    if (name === "" || name === "index.html")
    {
        let html = rewritePage(fs.readFileSync(PAGE_FILE, "latin1"), served);
        // A script that arrives late holds the document's end (and so the bridge's start-up) back
        // after the page's own script has run.
        if (served.slowMs)
            html = html.replace("</body>", "<script src=\"slow.js\"></script></body>");
        return { contentType: "text/html", body: html };
    }
    if (name === "slow.js")
        return { contentType: "text/javascript", body: "", delayMs: served.slowMs || 0 };
    if (name === "bridge.js")
        return { contentType: "text/javascript", body: fs.readFileSync(BRIDGE_FILE) };
    return null;
}

// Runs in the page before anything else.
function fakePlugin(opt)
{
    const fake = {
        sent: [],
        dcl: null,
        auto: opt.autoTick,
        ready: false,
        version: 0,
        layoutSent: -1,
        hits: 0,
        pos: 0.2,
        en: new Array(24).fill(0),
        peak: 0,
        timer: null,
        workerPosts: [],
    };
    window.__fake = fake;
    document.addEventListener("DOMContentLoaded", () => { fake.dcl = performance.now(); });

    // The web view's own storage, as the bridge finds it before it puts its store in its place.
    try { fake.storage = window.localStorage; } catch (e) { fake.storage = null; }
    // Storage that cannot be replaced: the page reads and writes it past the bridge.
    if (opt.storagePinned)
        Object.defineProperty(window, "localStorage", { value: window.localStorage, configurable: false, writable: false });

    // Storage that takes writes and keeps nothing ("drop"), or refuses them as a full store does
    // ("throw"); reading still works.
    if (opt.storageWrites === "drop")
        Storage.prototype.setItem = function () { };
    else if (opt.storageWrites === "throw")
        Storage.prototype.setItem = function () { throw new DOMException("The quota has been exceeded.", "QuotaExceededError"); };

    if (opt.storageThrows)
    {
        Object.defineProperty(window, "localStorage", {
            configurable: true,
            get() { throw new DOMException("The operation is insecure.", "SecurityError"); },
        });
    }

    // Note every calibration request the page posts to whatever Worker it is given.
    let WorkerImpl = window.Worker;
    Object.defineProperty(window, "Worker", {
        configurable: true,
        get() { return WorkerImpl; },
        set(W)
        {
            const post = W.prototype.postMessage;
            W.prototype.postMessage = function (m)
            {
                fake.workerPosts.push(JSON.parse(JSON.stringify(m === undefined ? null : m)));
                return post.apply(this, arguments);
            };
            WorkerImpl = W;
        },
    });

    if (!opt.backend)
        return;

    const listeners = {};
    fake.deliver = (obj) => (listeners.fromPlugin || []).slice().forEach((fn) => fn(obj));
    fake.tick = () =>
    {
        if (!fake.ready)
            return;
        const list = [];
        if (fake.version !== fake.layoutSent)
        {
            fake.layoutSent = fake.version;
            const f = [];
            for (let k = 0; k < 24; k++)
                f.push(60 * (1 + 0.6 * k));
            list.push({ t: "engine", m: { type: "layout", version: fake.version, N: 24, f, floor: false,
                                          modes: f.map((_, k) => [k % 4, 1 + (k >> 2), 2.405 + 1.5 * k]) } });
        }
        list.push({ t: "engine", m: { type: "frame", version: fake.version, en: fake.en.slice(), glide: 1,
                                      hits: fake.hits, pos: fake.pos, boom: 0, choke: 0 } });
        list.push({ t: "level", v: fake.peak });
        fake.en = fake.en.map((e) => e * 0.8);
        fake.peak *= 0.8;
        fake.deliver({ t: "batch", list });
    };

    function play(m)
    {
        if (!m || typeof m !== "object")
            return;
        if (m.type === "hello")
        {
            fake.ready = true;
            fake.layoutSent = -1;
            if (fake.auto && fake.timer === null)
                fake.timer = setInterval(fake.tick, 33);
        }
        else if (m.type === "engine" && m.m && m.m.type === "config")
        {
            fake.version++;
        }
        else if (m.type === "engine" && m.m && m.m.type === "trigger")
        {
            const vel = typeof m.m.vel === "number" ? m.m.vel : 0.8;
            fake.hits++;
            if (typeof m.m.pos === "number")
                fake.pos = m.m.pos;
            fake.en = fake.en.map((e, k) => e + 40 * vel / (1 + k));
            fake.peak = Math.max(fake.peak, 0.7 * vel);
        }
    }

    window.__JUCE__ = {
        initialisationData: { inDaw: [opt.inDaw] },
        backend: {
            emitEvent(name, obj)
            {
                // The web view carries JSON: what cannot be written as JSON does not arrive.
                const msg = JSON.parse(JSON.stringify(obj === undefined ? null : obj));
                fake.sent.push({ name, msg, t: performance.now() });
                if (name === "toPlugin")
                    play(msg);
            },
            addEventListener(name, fn)
            {
                (listeners[name] = listeners[name] || []).push(fn);
                return [name, fn];
            },
            removeEventListener(token)
            {
                const l = listeners[token[0]] || [];
                const i = l.indexOf(token[1]);
                if (i >= 0)
                    l.splice(i, 1);
            },
        },
    };
}

// Opens the served page. With `clock` the page's timers stand still until the test advances them
// (`run(ms)`), so debounce and start-up delays are checked to the millisecond.
export async function openPage(browser, {
    sr = 48000,
    saved = undefined,       // snapshot object, stored as its JSON text; undefined: none stored
    savedText = undefined,   // or the stored text itself
    backend = true,
    inDaw = true,
    storageThrows = false,
    autoTick = true,
    clock = true,
    storage = null,          // local storage items present before the page loads
    hv = true,               // false: the page without the initialisation object
    extra = "",              // further fields of the initialisation object, as JSON members
    storageWrites = null,    // "drop" or "throw": storage that does not keep what is written
    storagePinned = false,   // storage the bridge cannot put its own store in place of
    roomSize = undefined,    // the processor's room length (see rewritePage)
    slowMs = 0,              // the document's end arrives this much after the page's script
    viewport = { width: 1400, height: 900 },
} = {})
{
    const context = await browser.newContext({ viewport });
    const text = savedText !== undefined ? savedText : (saved === undefined ? null : JSON.stringify(saved));
    await context.route(ORIGIN + "/**", (route) =>
    {
        const r = serve(new URL(route.request().url()).pathname + new URL(route.request().url()).search,
                        { sr, savedText: text, hv, extra, slowMs, roomSize });
        if (r === null)
            return route.fulfill({ status: 404, body: "" });
        if (r.delayMs)
            return new Promise((done) => setTimeout(done, r.delayMs))
                .then(() => route.fulfill({ status: 200, contentType: r.contentType, body: r.body }));
        return route.fulfill({ status: 200, contentType: r.contentType, body: r.body });
    });
    if (storage)
    {
        await context.addInitScript((items) =>
        {
            if (sessionStorage.getItem("__seeded"))
                return;
            sessionStorage.setItem("__seeded", "1");
            for (const [k, v] of Object.entries(items))
                localStorage.setItem(k, v);
        }, storage);
    }
    await context.addInitScript(fakePlugin, { backend, inDaw, storageThrows, storageWrites, storagePinned, autoTick });
    if (clock)
    {
        await context.clock.install({ time: 1_000_000 });
        await context.clock.pauseAt(1_000_000);
    }
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    await page.goto(ORIGIN + "/", { waitUntil: "load" });

    const h = {
        context,
        page,
        errors,
        // Advance the page's clock, firing every timer and animation frame on the way.
        run: (ms) => (clock ? page.clock.runFor(ms) : page.waitForTimeout(ms)),
        sent: () => page.evaluate(() => window.__fake.sent.filter((e) => e.name === "toPlugin").map((e) => ({ ...e.msg, at: e.t - window.__fake.dcl }))),
        deliver: (obj) => page.evaluate((o) => window.__fake.deliver(o), obj),
        close: () => context.close(),
    };
    return h;
}

export function snaps(sent)
{
    return sent.filter((m) => m.type === "snap");
}

export function engineMsgs(sent, type)
{
    return sent.filter((m) => m.type === "engine" && m.m && (type === undefined || m.m.type === type)).map((m) => m.m);
}
