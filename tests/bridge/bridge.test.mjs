// The bridge with the real instrument page, served as the plug-in serves it, against a stand-in
// for the plug-in's native side.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, snaps, engineMsgs } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Opens a page, runs the body, and closes the page again even when the body fails.
async function withPage(opts, body)
{
    const h = await openPage(browser, opts);
    try
    {
        await body(h);
    }
    finally
    {
        await h.close();
    }
}

const TWO_SOUNDS = [
    { name: "Low Boom", c: { body: "great", skin: "hair", surface: "oak", beater: "felt", size: 48 },
      s: { heelToe: 0, crack: 0.2, pos: 0.1, tension: -3, damp: 0.2, glide: 0.5, snare: 0, rollRate: 12, flamMs: 30,
           headLevel: 1, boomLevel: 1.4, shellLevel: 1, snareLevel: 1, room: 0.4 } },
    { name: "Tight War", c: { body: "war", skin: "calf", surface: "oak", beater: "stick", size: 20 },
      s: { heelToe: 0, crack: 0.8, pos: 0.4, tension: 4, damp: 0.3, glide: 0.1, snare: 0.3, rollRate: 16, flamMs: 20,
           headLevel: 1.2, boomLevel: 0.6, shellLevel: 1.1, snareLevel: 0.9, room: 0.2 } },
];

// A session snapshot as the bridge itself writes one.
function session(extra)
{
    return Object.assign({
        cfg: { body: "war", skin: "goat", surface: "oak", beater: "felt", size: 30 },
        params: { crack: 0.77, pos: 0.42, room: 0.35 },
        sel: { user: true, i: 1 },
        edited: true,
        roomSize: 3.4,
        name: "Tight War",
        user: JSON.stringify(TWO_SOUNDS),
    }, extra);
}

const visible = (h, id) => h.page.locator("#" + id).isVisible();

describe("start-up inside the plug-in", () =>
{
    test("says hello, gives the room, then the page's sound, and sends its first snapshot at 700 ms", async () =>
    {
        await withPage({}, async (h) =>
        {
            let sent = await h.sent();
            assert.deepEqual(sent.slice(0, 5).map((m) => m.type === "engine" ? m.m.type : m.type),
                             ["hello", "roomSize", "wet", "params", "config"]);
            assert.equal(sent[1].v, 2.6, "the page's default room length");
            assert.ok(Math.abs(sent[2].v - 0.25 * 0.9) < 1e-12, "the send level is the room level times 0.9");
            const values = sent[3].m.values;
            assert.equal(values.air, 0.3);
            assert.ok(!("room" in values), "the room level is the page's own, not an engine parameter");
            assert.deepEqual(sent[4].m.cfg, { body: "great", skin: "cowhide", surface: "oak", beater: "stick", size: 36 });
            assert.equal(await visible(h, "startBtn"), false, "the start card is gone without a click");

            await h.run(299);
            assert.equal(snaps(await h.sent()).length, 0, "nothing is echoed while the page settles");
            assert.notEqual(await h.page.locator("#midiStatus").textContent(), "MIDI comes from the host.");
            await h.run(1);
            assert.equal(await h.page.locator("#midiStatus").textContent(), "MIDI comes from the host.");
            assert.equal(await h.page.locator("#midiIn").evaluate((e) => e.style.display), "none");
            await h.run(399);
            assert.equal(snaps(await h.sent()).length, 0);
            await h.run(1);
            sent = await h.sent();
            const first = snaps(sent);
            assert.equal(first.length, 1);
            assert.equal(first[0].at, 700);
            const s = first[0].s;
            assert.deepEqual(s.sel, { user: false, i: 0 });
            assert.equal(s.edited, false);
            assert.equal(s.roomSize, 2.6);
            assert.equal(s.name, "Great Drum");
            assert.equal(s.user, null, "nothing saved yet");
            assert.equal(s.params.room, 0.25);
            assert.deepEqual(s.cfg, values && sent[4].m.cfg);
            assert.deepEqual(h.errors, []);
        });
    });

    test("the page still starts without its initialisation object or without the backend", async () =>
    {
        const cases = [
            { name: "no initialisation object", opts: { hv: false }, rate: 48000 },
            { name: "no backend", opts: { backend: false }, rate: 48000 },
            { name: "served at 44100 Hz", opts: { sr: 44100 }, rate: 44100 },
        ];
        for (const c of cases)
        {
            await withPage(c.opts, async (h) =>
            {
                await h.run(1000);
                assert.equal(await visible(h, "startBtn"), false, c.name);
                const rate = await h.page.evaluate(() => new AudioContext().sampleRate);
                assert.equal(rate, c.rate, c.name);
                assert.deepEqual(h.errors, [], c.name);
                if (c.opts.backend !== false)
                {
                    const sent = await h.sent();
                    assert.equal(sent[0].type, "hello", c.name);
                    assert.equal(sent[1].v, Math.floor(c.rate * 2.6) / c.rate, c.name);
                }
            });
        }
    });
});

describe("snapshots", () =>
{
    test("ten quick changes make one snapshot, 400 ms after the last", async () =>
    {
        await withPage({}, async (h) =>
        {
            await h.run(1000);
            const before = snaps(await h.sent()).length;
            const slider = h.page.locator("input[type=range]").first();
            const min = Number(await slider.getAttribute("min"));
            const max = Number(await slider.getAttribute("max"));
            for (let k = 1; k <= 10; k++)
            {
                await slider.evaluate((el, v) =>
                {
                    el.value = String(v);
                    el.dispatchEvent(new Event("input", { bubbles: true }));
                }, min + (max - min) * k / 20);
                await h.run(30);
            }
            const lastAt = (await h.sent()).filter((m) => m.type === "engine").pop().at;
            const waited = 30;
            await h.run(399 - waited);
            assert.equal(snaps(await h.sent()).length, before, "no snapshot before 400 ms have passed");
            await h.run(1);
            let all = snaps(await h.sent());
            assert.equal(all.length, before + 1);
            assert.equal(all[all.length - 1].at - lastAt, 400);
            await h.run(2000);
            all = snaps(await h.sent());
            assert.equal(all.length, before + 1, "one snapshot for the whole burst");
            const s = all[all.length - 1].s;
            assert.equal(s.edited, true);
            const st = await h.page.evaluate(() => JSON.parse(JSON.stringify(state)));
            assert.deepEqual(s.params, st.params, "the snapshot holds the last value");
            assert.deepEqual(h.errors, []);
        });
    });

    test("a preset chosen in the page reaches the plug-in, then the session 400 ms after its drum", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.run(1000);
            const before = (await h.sent()).length;
            await h.page.locator("#preList").getByText("Davul", { exact: true }).click();
            const clickAt = await h.page.evaluate(() => performance.now() - window.__fake.dcl);
            await h.run(119);
            let after = (await h.sent()).slice(before);
            assert.equal(engineMsgs(after, "param").length, 14, "one per sound key but the room");
            assert.equal(engineMsgs(after, "config").length, 0);
            await h.run(1);
            after = (await h.sent()).slice(before);
            assert.deepEqual(engineMsgs(after, "config").map((m) => m.cfg),
                             [{ body: "war", skin: "goat", surface: "oak", beater: "stick", size: 22 }]);
            await h.run(399);
            assert.equal(snaps((await h.sent()).slice(before)).length, 0);
            await h.run(1);
            const s = snaps((await h.sent()).slice(before));
            assert.equal(s.length, 1);
            assert.equal(s[0].at - clickAt, 520);
            assert.deepEqual(s[0].s.sel, { user: false, i: 7 });
            assert.equal(s[0].s.name, "Davul");
            assert.equal(s[0].s.edited, false);
            assert.equal(s[0].s.params.pos, 0.3);
            assert.equal(s[0].s.cfg.size, 22);
            assert.deepEqual(h.errors, []);
        });
    });

    test("a parameter moved by MIDI reaches the page and the next snapshot, without marking the sound edited", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.run(1000);
            const before = snaps(await h.sent()).length;
            // "glide" has no control on the page; "pos" has one.
            await h.deliver({ t: "batch", list: [{ t: "sync", name: "glide", value: 0.71 },
                                                 { t: "sync", name: "pos", value: 0.55 }] });
            assert.deepEqual(await h.page.evaluate(() => [state.params.glide, state.params.pos, state.edited]),
                             [0.71, 0.55, false]);
            await h.run(400);
            const all = snaps(await h.sent());
            assert.equal(all.length, before + 1);
            assert.equal(all[all.length - 1].s.params.glide, 0.71);
            assert.equal(all[all.length - 1].s.params.pos, 0.55);
            assert.equal(all[all.length - 1].s.edited, false);
            assert.equal(await visible(h, "edited"), false);
            assert.deepEqual(h.errors, []);
        });
    });
});

describe("restoring from the session", () =>
{
    test("saved sounds and a 3.4 s room reach the page's storage and the plug-in, and come back unchanged", async () =>
    {
        const saved = session();
        await withPage({ saved }, async (h) =>
        {
            const page = await h.page.evaluate(() => ({
                user: localStorage.getItem("korvend.user"),
                room: localStorage.getItem("korvend.roomSize"),
                names: userPresets.map((p) => p.name),
                sel: state.sel,
                cfg: state.cfg,
                crack: state.params.crack,
                pos: state.params.pos,
                roomLevel: state.params.room,
                name: document.getElementById("preName").textContent,
                list: document.getElementById("preList").textContent,
            }));
            assert.equal(page.user, saved.user);
            assert.equal(page.room, "3.4");
            assert.deepEqual(page.names, ["Low Boom", "Tight War"]);
            assert.deepEqual(page.sel, { user: true, i: 1 });
            // The snapshot's own drum and sound win over the preset it names.
            assert.deepEqual(page.cfg, saved.cfg);
            assert.deepEqual([page.crack, page.pos, page.roomLevel], [0.77, 0.42, 0.35]);
            assert.equal(page.name, "Tight War");
            assert.match(page.list, /Low Boom/);
            assert.match(page.list, /Tight War/);
            assert.equal(await visible(h, "edited"), true);

            const sent = await h.sent();
            assert.equal(sent.find((m) => m.type === "roomSize").v, 3.4);
            assert.ok(Math.abs(sent.find((m) => m.type === "wet").v - 0.35 * 0.9) < 1e-12);
            assert.deepEqual(engineMsgs(sent, "config")[0].cfg, saved.cfg);
            assert.equal(engineMsgs(sent, "params")[0].values.crack, 0.77);

            await h.run(700);
            const s = snaps(await h.sent())[0].s;
            for (const k of ["cfg", "sel", "edited", "roomSize", "name", "user"])
                assert.deepEqual(s[k], saved[k], k);
            assert.equal(s.params.crack, 0.77);
            assert.deepEqual(h.errors, []);
        });
    });

    test("the session's sounds and room replace what the web view's storage held from elsewhere", async () =>
    {
        // Saved sounds the session does not carry stay the user's own; a room length never comes
        // from storage: without one in the session the instance plays its own (a fresh one 2.6 s).
        const stale = { "korvend.user": JSON.stringify([TWO_SOUNDS[1]]), "korvend.roomSize": "1.2" };
        const cases = [
            { name: "session with sounds", saved: session({ sel: { user: true, i: 0 } }),
              names: ["Low Boom", "Tight War"], room: 3.4 },
            { name: "session without sounds or room", saved: session({ sel: null, user: null, roomSize: undefined }),
              names: ["Tight War"], room: 2.6 },
        ];
        for (const c of cases)
        {
            await withPage({ saved: c.saved, storage: stale, autoTick: false }, async (h) =>
            {
                assert.deepEqual(await h.page.evaluate(() => userPresets.map((p) => p.name)), c.names, c.name);
                assert.equal((await h.sent()).find((m) => m.type === "roomSize").v, c.room, c.name);
                assert.deepEqual(h.errors, [], c.name);
            });
        }
    });

    test("the selection and the edited mark follow the snapshot", async () =>
    {
        const cases = [
            { name: "factory preset past the end", extra: { sel: { user: false, i: 99 } }, sel: null, edited: true },
            { name: "saved sound past the end", extra: { sel: { user: true, i: 2 } }, sel: null, edited: true },
            { name: "no selection", extra: { sel: null, edited: false }, sel: null, edited: false },
            { name: "factory preset, not edited", extra: { sel: { user: false, i: 0 }, edited: false },
              sel: { user: false, i: 0 }, edited: false },
            { name: "edited missing", extra: { sel: { user: true, i: 0 }, edited: undefined },
              sel: { user: true, i: 0 }, edited: false },
        ];
        for (const c of cases)
        {
            const saved = session(c.extra);
            await withPage({ saved, autoTick: false }, async (h) =>
            {
                const st = await h.page.evaluate(() => ({ sel: state.sel, cfg: state.cfg, crack: state.params.crack,
                                                          edited: state.edited }));
                assert.deepEqual(st.sel, c.sel, c.name);
                assert.deepEqual(st.cfg, saved.cfg, c.name + ": the drum is restored whatever the selection");
                assert.equal(st.crack, 0.77, c.name);
                assert.equal(st.edited, c.edited, c.name);
                assert.equal(await visible(h, "edited"), c.edited, c.name);
                assert.deepEqual(h.errors, [], c.name);
            });
        }
    });

    test("a parameter named like the object prototype in a session or a sync is skipped", async () =>
    {
        const saved = session({ sel: null });
        const text = JSON.stringify(saved).replace('"params":{', '"params":{"__proto__":{"polluted":1},');
        await withPage({ savedText: text, autoTick: false }, async (h) =>
        {
            await h.deliver({ t: "batch", list: [{ t: "sync", name: "__proto__", value: { polluted: 2 } },
                                                 { t: "sync", name: "crack", value: 0.5 }] });
            const r = await h.page.evaluate(() => ({
                proto: Object.getPrototypeOf(state.params) === Object.prototype,
                polluted: state.params.polluted,
                crack: state.params.crack,
                pos: state.params.pos,
            }));
            assert.deepEqual(r, { proto: true, polluted: undefined, crack: 0.5, pos: 0.42 });
            assert.deepEqual(h.errors, []);
        });
    });

    test("a saved sound whose name closes a script element survives the trip through the page", async () =>
    {
        const sounds = [Object.assign({}, TWO_SOUNDS[0], { name: "</script><b>x" })];
        const saved = session({ user: JSON.stringify(sounds), sel: { user: true, i: 0 } });
        await withPage({ saved, autoTick: false }, async (h) =>
        {
            assert.equal(await h.page.evaluate(() => localStorage.getItem("korvend.user")), saved.user);
            assert.deepEqual(await h.page.evaluate(() => userPresets.map((p) => p.name)), ["</script><b>x"]);
            await h.run(700);
            assert.equal(snaps(await h.sent())[0].s.user, saved.user);
            assert.deepEqual(h.errors, []);
        });
    });
});

describe("the room length belongs to the instance", () =>
{
    // The web view's storage is one for every instance and every project: what it holds under
    // "korvend.roomSize" was left there by another (here 3 s, set in some other project).
    const ELSEWHERE = { "korvend.roomSize": "3" };

    // What the page shows and plays, what it sent the plug-in, and what the web view's storage
    // holds afterwards.
    async function roomOf(h)
    {
        const page = await h.page.evaluate(() => ({
            secs: roomSecs,
            shown: ctlEls.roomSize.val.textContent,
            slider: Number(ctlEls.roomSize.input.value),
            stored: window.__fake.storage ? window.__fake.storage.getItem("korvend.roomSize") : null,
        }));
        page.sent = (await h.sent()).filter((m) => m.type === "roomSize").map((m) => m.v);
        return page;
    }

    test("a stored length from elsewhere never reaches the plug-in; the instance's own shows in the page", async () =>
    {
        const cases = [
            { name: "a fresh instance", opts: {}, room: 2.6 },
            { name: "a session's room", opts: { saved: session({ roomSize: 3.4 }) }, room: 3.4 },
            // A session stored before any page sent a snapshot: no "saved", the processor's length.
            { name: "a session the page never saw", opts: { roomSize: 1.7 }, room: 1.7 },
            { name: "a snapshot without a room", opts: { saved: session({ roomSize: undefined }), roomSize: 4.5 }, room: 4.5 },
            { name: "storage that cannot be read", opts: { saved: session({ roomSize: 3.4 }), storageThrows: true }, room: 3.4 },
            { name: "storage the bridge cannot stand in for", opts: { storagePinned: true }, room: 2.6 },
        ];
        for (const c of cases)
        {
            await withPage({ storage: ELSEWHERE, autoTick: false, ...c.opts }, async (h) =>
            {
                await h.run(800);
                const r = await roomOf(h);
                assert.equal(r.secs, c.room, c.name);
                assert.equal(r.shown, c.room.toFixed(1) + " s", c.name);
                assert.equal(r.slider, c.room, c.name);
                assert.deepEqual(r.sent, [c.room], c.name + ": the plug-in is told only the instance's length");
                assert.equal(snaps(await h.sent())[0].s.roomSize, c.room, c.name);
                assert.deepEqual(h.errors, [], c.name);
            });
        }
    });

    test("a length set in the page goes to the plug-in and the session, not to the web view's storage", async () =>
    {
        await withPage({ storage: ELSEWHERE, autoTick: false }, async (h) =>
        {
            await h.run(800);
            await h.page.evaluate(() =>
            {
                const input = ctlEls.roomSize.input;
                input.value = "4";
                input.dispatchEvent(new Event("input", { bubbles: true }));
            });
            await h.run(600);
            const r = await roomOf(h);
            assert.equal(r.secs, 4);
            assert.deepEqual(r.sent, [2.6, 4]);
            assert.equal(snaps(await h.sent()).pop().s.roomSize, 4);
            assert.equal(await h.page.evaluate(() => localStorage.getItem("korvend.roomSize")), "4",
                         "the page reads back what it set");
            assert.equal(r.stored, "3", "the other project's length is left as it was, and nothing of this one joins it");
            assert.deepEqual(h.errors, []);
        });
    });

    test("without the plug-in's initialisation object the page keeps its room length in storage, as in a browser", async () =>
    {
        await withPage({ hv: false, backend: false, storage: ELSEWHERE, autoTick: false }, async (h) =>
        {
            await h.run(800);
            assert.equal((await roomOf(h)).secs, 3);
        });
    });
});

describe("news from the plug-in", () =>
{
    test("while no sound device runs the Standalone the page says so and how to choose one", async () =>
    {
        await withPage({ inDaw: false, autoTick: false }, async (h) =>
        {
            await h.run(400);
            const note = h.page.locator("#audioNote");
            assert.equal(await note.isVisible(), false, "nothing is said before the plug-in says it");
            const steps = [
                { list: [{ t: "level", v: 0 }, { t: "audio", running: false }], shown: true },
                { list: [{ t: "level", v: 0 }], shown: true },   // a batch without news changes nothing
                { list: [{ t: "audio", running: true }], shown: false },
                { list: [{ t: "audio", running: false }], shown: true },
            ];
            for (const [k, step] of steps.entries())
            {
                await h.deliver({ t: "batch", list: step.list });
                assert.equal(await note.isVisible(), step.shown, "step " + k);
            }
            const text = await note.textContent();
            assert.match(text, /No audio output/);
            assert.match(text, /Options/);
            assert.match(text, /Audio\/MIDI Settings/);
            assert.equal(await note.getAttribute("role"), "alert");
            // It sits above everything, in the window's width, and takes its own room.
            const box = await h.page.evaluate(() =>
            {
                const n = document.getElementById("audioNote").getBoundingClientRect();
                const head = document.getElementById("pageHeader").getBoundingClientRect();
                return { top: n.top, width: n.width, below: head.top >= n.bottom - 0.5 };
            });
            assert.deepEqual(box, { top: 0, width: 1400, below: true });
            assert.deepEqual(h.errors, []);
        });
    });

    test("a batch of layout, frame, sync and level is handled item by item, in order", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.run(400);
            const order = await h.page.evaluate(() =>
            {
                const seen = [];
                const meter = new AudioContext().createAnalyser();
                const levelNow = () => { const a = new Float32Array(2); meter.getFloatTimeDomainData(a); return a[0]; };
                // Watch the page's state for what each item does to it.
                for (const key of ["layout", "frame"])
                {
                    let v = state[key];
                    Object.defineProperty(state, key, {
                        configurable: true, enumerable: true,
                        get() { return v; },
                        set(x) { seen.push([key, x && x.type, levelNow()]); v = x; },
                    });
                }
                const params = state.params;
                state.params = new Proxy(params, {
                    set(t, k, x) { seen.push(["param", k, levelNow()]); t[k] = x; return true; },
                });
                const N = 24;
                window.__fake.deliver({ t: "batch", list: [
                    { t: "engine", m: { type: "layout", version: 0, N, f: Array.from({ length: N }, (_, k) => 80 + 40 * k),
                                        floor: false, modes: Array.from({ length: N }, (_, k) => [k % 3, 1 + (k % 2), 2.4 + k]) } },
                    { t: "engine", m: { type: "frame", version: 0, en: new Array(N).fill(0.5), glide: 1.01, hits: 3, pos: 0.3,
                                        boom: 2, choke: 0 } },
                    { t: "sync", name: "pos", value: 0.61 },
                    { t: "level", v: 0.42 },
                    { t: "something new" },
                ] });
                state.params = params;
                return { seen, after: levelNow(), pos: params.pos, hits: state.frame.hits, version: state.layout.version };
            });
            assert.deepEqual(order.seen.map((s) => s.slice(0, 2)), [["layout", "layout"], ["frame", "frame"], ["param", "pos"]]);
            assert.deepEqual(order.seen.map((s) => s[2]), [0, 0, 0], "the level is set last");
            assert.ok(Math.abs(order.after - 0.42) < 1e-6);
            assert.equal(order.pos, 0.61);
            assert.equal(order.hits, 3);
            assert.deepEqual(h.errors, []);
        });
    });

    test("the page's analyser reads the plug-in's output level", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.deliver({ t: "batch", list: [{ t: "level", v: 0.8125 }] });
            const r = await h.page.evaluate(() =>
            {
                const a = new AudioContext().createAnalyser();
                const f = new Float32Array(8);
                a.getFloatTimeDomainData(f);
                const b = new Uint8Array(4), c = new Uint8Array(4), d = new Float32Array(4);
                a.getByteTimeDomainData(b);
                a.getByteFrequencyData(c);
                a.getFloatFrequencyData(d);
                return { f: Array.from(f), b: Array.from(b), c: Array.from(c), d: Array.from(d), fft: a.fftSize,
                         bins: a.frequencyBinCount };
            });
            assert.deepEqual(r.f, [0.8125, -0.8125, 0.8125, -0.8125, 0.8125, -0.8125, 0.8125, -0.8125]);
            assert.deepEqual(r.b, [128, 128, 128, 128]);
            assert.deepEqual(r.c, [0, 0, 0, 0]);
            assert.deepEqual(r.d, [-120, -120, -120, -120]);
            assert.deepEqual([r.fft, r.bins], [1024, 512]);
        });
    });

    test("a click on the drum's head strikes the plug-in's engine and its frame flashes the head", async () =>
    {
        await withPage({}, async (h) =>
        {
            await h.run(500);
            assert.equal(await h.page.evaluate(() => state.frame && state.frame.hits), 0);
            assert.ok(await h.page.evaluate(() => state.layout && state.layout.N === 24));
            const at = await h.page.evaluate(() =>
            {
                const r = document.getElementById("cv").getBoundingClientRect();
                return { x: r.left + headGeom.O[0], y: r.top + headGeom.O[1] };
            });
            await h.page.mouse.click(at.x, at.y);
            const trig = engineMsgs(await h.sent(), "trigger");
            assert.equal(trig.length, 1);
            assert.equal(trig[0].kind, "hit");
            assert.ok(trig[0].pos < 0.05, "struck at the centre");
            await h.run(100);
            assert.equal(await h.page.evaluate(() => state.frame.hits), 1);
            assert.equal(await h.page.evaluate(() => flashes.length), 1);
            assert.deepEqual(h.errors, []);
        });
    });
});

describe("Web Audio stand-ins", () =>
{
    test("the send gain reports its level only once the room feeds it", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            const wet = await h.page.evaluate(() =>
            {
                const before = window.__fake.sent.length;
                const ctx = new AudioContext();
                const g = ctx.createGain();
                const other = ctx.createGain();
                const conv = ctx.createConvolver();
                g.gain.value = 0.3;
                conv.connect(ctx.createAnalyser());
                conv.connect(g);
                g.gain.value = 0.5;
                g.gain.setValueAtTime(0.6, 10);
                g.gain.setTargetAtTime(0.7, 10, 0.5);
                g.gain.linearRampToValueAtTime(0.8, 12);
                other.gain.value = 0.9;
                return { sent: window.__fake.sent.slice(before).map((e) => e.msg), value: g.gain.value,
                         normalize: conv.normalize };
            });
            assert.deepEqual(wet.sent, [0.3, 0.5, 0.6, 0.7, 0.8].map((v) => ({ type: "wet", v })));
            assert.equal(wet.value, 0.8);
            assert.equal(wet.normalize, true);
        });
    });

    test("only a room impulse of usable length tells the plug-in its length", async () =>
    {
        const cases = [
            { name: "3.4 s at 48 kHz", args: [2, 163200, 48000], v: 3.4 },
            { name: "one sample", args: [1, 1, 44100], v: 1 / 44100 },
            { name: "empty", args: [2, 0, 48000], v: null },
            { name: "rate 0", args: [2, 48000, 0], v: null },
            { name: "empty at rate 0", args: [2, 0, 0], v: null },
        ];
        await withPage({ autoTick: false }, async (h) =>
        {
            for (const c of cases)
            {
                const r = await h.page.evaluate((args) =>
                {
                    const before = window.__fake.sent.length;
                    const ctx = new AudioContext();
                    const b = ctx.createBuffer(...args);
                    const conv = ctx.createConvolver();
                    conv.buffer = b;
                    return { sent: window.__fake.sent.slice(before).map((e) => e.msg), same: conv.buffer === b };
                }, c.args);
                assert.deepEqual(r.sent, c.v === null ? [] : [{ type: "roomSize", v: c.v }], c.name);
                assert.ok(r.same, c.name);
            }
            const nothing = await h.page.evaluate(() =>
            {
                const before = window.__fake.sent.length;
                new AudioContext().createConvolver().buffer = null;
                return window.__fake.sent.length - before;
            });
            assert.equal(nothing, 0);
        });
    });

    test("buffers, the context and the engine node behave as the page expects", async () =>
    {
        await withPage({ sr: 96000, autoTick: false }, async (h) =>
        {
            const r = await h.page.evaluate(async () =>
            {
                const ctx = new webkitAudioContext({ latencyHint: "interactive" });
                const b = ctx.createBuffer(2, 5, 48000);
                const l = b.getChannelData(0), rr = b.getChannelData(1);
                l[0] = 1;
                await ctx.audioWorklet.addModule("data:text/javascript,throw 1");
                await ctx.resume();
                await ctx.suspend();
                const t0 = ctx.currentTime;
                const before = window.__fake.sent.length;
                const n = new AudioWorkletNode(ctx, "korvend", { numberOfInputs: 0, outputChannelCount: [2] });
                n.port.start();
                n.port.postMessage({ type: "param", name: "crack", value: 0.3 });
                return {
                    shape: [b.numberOfChannels, b.length, b.sampleRate, b.duration],
                    separate: rr[0] === 0 && l !== rr && l instanceof Float32Array && l.length === 5,
                    same: b.getChannelData(0) === l,
                    ctx: [ctx.sampleRate, ctx.baseLatency, ctx.state, AudioContext === webkitAudioContext],
                    t0,
                    sent: window.__fake.sent.slice(before).map((e) => e.msg),
                };
            });
            assert.deepEqual(r.shape, [2, 5, 48000, 5 / 48000]);
            assert.ok(r.separate);
            assert.ok(r.same);
            assert.deepEqual(r.ctx, [96000, 0, "running", true]);
            assert.equal(typeof r.t0, "number");
            assert.deepEqual(r.sent, [{ type: "hello" }, { type: "engine", m: { type: "param", name: "crack", value: 0.3 } }]);
        });
    });

    test("the calibration worker never answers, so the page never sends a calibration", async () =>
    {
        await withPage({}, async (h) =>
        {
            const calibBefore = await h.page.evaluate(() => state.params.calib);
            await h.run(500);
            // A new drum asks for a new measurement.
            await h.page.evaluate(() => { state.cfg.size = 50; reconfigure(); });
            await h.run(3000);
            const posts = await h.page.evaluate(() => window.__fake.workerPosts);
            assert.ok(posts.length >= 2, "the page asked its worker to measure");
            assert.equal(posts[posts.length - 1].cfg.size, 50);
            const sent = await h.sent();
            assert.deepEqual(engineMsgs(sent, "param").filter((m) => m.name === "calib"), []);
            assert.equal(await h.page.evaluate(() => state.params.calib), calibBefore);
            assert.deepEqual(h.errors, []);
        });
    });
});

describe("storage that refuses to be read", () =>
{
    test("the page keeps the session's sounds and room in memory", async () =>
    {
        const saved = session({ sel: { user: true, i: 0 } });
        await withPage({ saved, storageThrows: true, autoTick: false }, async (h) =>
        {
            const r = await h.page.evaluate(() =>
            {
                const out = {
                    names: userPresets.map((p) => p.name),
                    user: localStorage.getItem("korvend.user"),
                    room: localStorage.getItem("korvend.roomSize"),
                    missing: localStorage.getItem("nothing here"),
                };
                localStorage.setItem("n", 5);
                out.n = localStorage.getItem("n");
                localStorage.removeItem("n");
                out.gone = localStorage.getItem("n");
                return out;
            });
            assert.deepEqual(r.names, ["Low Boom", "Tight War"]);
            assert.equal(r.user, saved.user);
            assert.equal(r.room, "3.4");
            assert.equal(r.missing, null);
            assert.equal(r.n, "5");
            assert.equal(r.gone, null);
            assert.equal((await h.sent()).find((m) => m.type === "roomSize").v, 3.4);
            await h.run(700);
            const s = snaps(await h.sent())[0].s;
            assert.equal(s.user, saved.user);
            assert.deepEqual(h.errors, []);
        });
    });

    test("without a session the page starts with no saved sounds and the default room", async () =>
    {
        await withPage({ storageThrows: true, autoTick: false }, async (h) =>
        {
            assert.deepEqual(await h.page.evaluate(() => userPresets), []);
            assert.equal((await h.sent()).find((m) => m.type === "roomSize").v, 2.6);
            await h.run(700);
            assert.equal(snaps(await h.sent())[0].s.user, null);
            assert.deepEqual(h.errors, []);
        });
    });
});

describe("saved sounds kept in the session whatever storage does", () =>
{
    const names = (userText) => (userText === null ? null : JSON.parse(userText).map((p) => p.name));
    const lastSnap = async (h) => snaps(await h.sent()).pop();

    test("sounds saved, deleted and imported reach the next snapshot, with storage that keeps, drops, refuses or cannot be read", async () =>
    {
        const cases = [
            { name: "storage that keeps what is written", opts: {} },
            { name: "storage that drops writes without a word", opts: { storageWrites: "drop" } },
            { name: "storage that throws on every write", opts: { storageWrites: "throw" } },
            { name: "storage that cannot be read", opts: { storageThrows: true } },
        ];
        const file = JSON.stringify({ korvend: 1, sounds: [{ name: "Imported", c: { body: "frame", size: 18 }, s: { crack: 0.3 } }] });
        for (const c of cases)
        {
            const saved = session({ sel: { user: true, i: 0 }, name: "Low Boom" });
            await withPage(Object.assign({ saved, autoTick: false }, c.opts), async (h) =>
            {
                assert.deepEqual(await h.page.evaluate(() => userPresets.map((p) => p.name)), ["Low Boom", "Tight War"], c.name);
                await h.run(700);
                assert.equal((await lastSnap(h)).s.user, saved.user, c.name + ": the session's own text");

                await h.page.evaluate(() =>
                {
                    document.getElementById("saveOpen").click();
                    document.getElementById("saveName").value = "Third";
                    document.getElementById("saveBtn").click();
                });
                await h.run(1000);
                assert.deepEqual(names((await lastSnap(h)).s.user), ["Low Boom", "Tight War", "Third"], c.name + ": saved");

                await h.page.evaluate(() =>
                {
                    const x = document.querySelectorAll("#preList .pre .del");
                    x[0].click();
                    x[0].click();
                });
                await h.run(1000);
                assert.deepEqual(names((await lastSnap(h)).s.user), ["Tight War", "Third"], c.name + ": deleted");

                await h.page.setInputFiles("#importFile", { name: "in.json", mimeType: "application/json", buffer: Buffer.from(file) });
                await h.page.waitForFunction(() => userPresets.length === 3);
                await h.run(1000);
                assert.deepEqual(names((await lastSnap(h)).s.user), ["Tight War", "Third", "Imported"], c.name + ": imported");
                assert.equal(await h.page.textContent("#preDesc"), "Imported 1 sound", c.name);
                assert.deepEqual(h.errors, [], c.name);
            });
        }
    });

    test("a stored sound whose name is no text is left out, the page starts, and the session keeps its text", async () =>
    {
        const user = JSON.stringify([{ name: { toString: 1 }, c: { body: "great" } }, TWO_SOUNDS[0], { name: 7, c: { body: "war" } }]);
        const saved = session({ user, sel: { user: true, i: 0 }, name: "Low Boom" });
        await withPage({ saved }, async (h) =>
        {
            assert.equal(await visible(h, "startBtn"), false, "started");
            assert.deepEqual(await h.page.evaluate(() => userPresets.map((p) => p.name)), ["Low Boom"]);
            await h.run(700);
            assert.equal(snaps(await h.sent())[0].s.user, user, "nothing of the session is lost");
            assert.ok(await h.page.evaluate(() => state.layout !== null), "the engine answers");
            assert.deepEqual(h.errors, []);
        });
    });

    test("a restored sound with huge numbers and odd names reaches the plug-in bounded and whole", async () =>
    {
        const saved = session({ sel: null, cfg: { body: { toString: 1 }, skin: "goat", size: "big", extra: { deep: [1] } },
                                params: { room: 1e308, master: 1e308, crack: "loud", pos: 0.4 } });
        await withPage({ saved, autoTick: false }, async (h) =>
        {
            assert.equal(await visible(h, "startBtn"), false, "started");
            const sent = await h.sent();
            assert.equal(sent.find((m) => m.type === "wet").v, 0.9, "the room send at its top");
            const values = engineMsgs(sent, "params")[0].values;
            assert.equal(values.master, 2);
            assert.equal(values.pos, 0.4);
            assert.equal(values.crack, 0.6, "not a number: the page's own value (its start-up preset's)");
            assert.deepEqual(engineMsgs(sent, "config")[0].cfg, { body: "great", skin: "goat", surface: "oak", beater: "stick", size: 36 });
            assert.deepEqual(h.errors, []);
        });
    });
});

describe("a session that could not be read", () =>
{
    const change = (h) => h.page.evaluate(() =>
    {
        const i = document.querySelector('input[data-key="crack"]');
        i.value = "0.31";
        i.dispatchEvent(new Event("input", { bubbles: true }));
    });

    test("is not written over until the sound is changed", async () =>
    {
        const cases = [
            { name: "the snapshot handed over as text", opts: { savedText: JSON.stringify('{"cfg": {"body": "war"') } },
            { name: "the snapshot handed over as a list", opts: { savedText: "[1, 2]" } },
            { name: "a part left out", opts: { saved: session(), extra: '"dropped": ["cfg.extra"]' }, restored: true },
            { name: "saved sounds that are no text", opts: { saved: session({ user: [TWO_SOUNDS[0]], sel: null }) }, restored: true },
            // what the editor serves: "unread" beside no "saved", or beside the readable rest
            { name: "the editor could read nothing", opts: { savedText: "null",
                extra: '"unread": {"whole": true, "count": 0, "dropped": [], "reason": "not JSON: unexpected end at byte 12"}' } },
            { name: "the editor left a part out", opts: { saved: session(),
                extra: '"unread": {"whole": false, "count": 1, "dropped": ["/user/0/c/extra (nested too deep)"], "reason": ""}' }, restored: true },
        ];
        for (const c of cases)
        {
            await withPage(Object.assign({ autoTick: false }, c.opts), async (h) =>
            {
                await h.run(310);
                assert.match(await h.page.textContent("#preDesc"), /could not be read|Not read from the saved session/, c.name);
                if (c.restored)
                    assert.equal(await h.page.evaluate(() => state.cfg.body), "war", c.name + ": what could be read is restored");
                await h.run(3000);
                assert.equal(snaps(await h.sent()).length, 0, c.name + ": nothing sent after start-up");
                await h.page.evaluate(() => fire("hit", 0.8));
                await h.run(1000);
                assert.equal(snaps(await h.sent()).length, 0, c.name + ": a stroke changes nothing");
                await change(h);
                await h.run(400);
                const all = snaps(await h.sent());
                assert.equal(all.length, 1, c.name + ": the change is stored");
                assert.equal(all[0].s.params.crack, 0.31, c.name);
                assert.deepEqual(h.errors, [], c.name);
            });
        }
    });

    test("a readable session is stored again at start-up, as ever", async () =>
    {
        await withPage({ saved: session(), autoTick: false }, async (h) =>
        {
            await h.run(700);
            assert.equal(snaps(await h.sent()).length, 1);
        });
    });
});

describe("the restored drum wins", () =>
{
    test("whatever the selection and however late the bridge starts, only the restored drum reaches the engine", async () =>
    {
        const sels = [{ user: false, i: 7 }, { user: true, i: 1 }, null, { user: false, i: 99 }];
        for (const slowMs of [0, 450])
        {
            for (const sel of sels)
            {
                const saved = session({ sel });
                const what = `sel ${JSON.stringify(sel)}, document end ${slowMs} ms late`;
                await withPage({ saved, clock: false, slowMs }, async (h) =>
                {
                    await h.page.waitForFunction(() => state.layout !== null, null, { timeout: 10000 });
                    await h.page.waitForTimeout(400);   // past every configuration the page schedules
                    const sent = await h.sent();
                    const configs = engineMsgs(sent, "config").map((m) => m.cfg);
                    assert.ok(configs.length >= 1, what);
                    for (const cfg of configs)
                        assert.deepEqual(cfg, saved.cfg, what);
                    assert.deepEqual(await h.page.evaluate(() => state.cfg), saved.cfg, what);
                    assert.deepEqual(h.errors, [], what);
                });
            }
        }
    });

    test("a page being replaced sends nothing more, not even its pending snapshot", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.run(1000);
            const before = (await h.sent()).length;
            await h.page.evaluate(() =>
            {
                const i = document.querySelector('input[data-key="crack"]');
                i.value = "0.2";
                i.dispatchEvent(new Event("input", { bubbles: true }));
                window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted: false }));
                i.value = "0.3";
                i.dispatchEvent(new Event("input", { bubbles: true }));
            });
            await h.run(1000);
            const after = (await h.sent()).slice(before);
            assert.deepEqual(after.map((m) => m.type === "engine" ? m.m.name : m.type), ["crack"], "only what came before");
        });
    });
});

describe("the host's parameters", () =>
{
    test("what the host set shows in the page and its next snapshot, is not sent back, and is no change of the user's", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.run(1000);
            const before = (await h.sent()).length;
            await h.deliver({ t: "batch", list: [
                { t: "host", what: "param", name: "tension", value: 3 },
                { t: "host", what: "param", name: "room", value: 0.6 },
                { t: "host", what: "roomSize", name: "roomSize", value: 1.8 },
                { t: "host", what: "cfg", cfg: { body: "war", size: 50 } },
            ] });
            const shown = await h.page.evaluate(() =>
            {
                const text = (key) => document.querySelector(`input[data-key="${key}"]`).parentElement.querySelector(".val").textContent;
                return { tension: state.params.tension, room: state.params.room, body: state.cfg.body, size: state.cfg.size,
                         tensionText: text("tension"), sizeText: text("cfg_size"), roomText: text("roomSize") };
            });
            assert.deepEqual(shown, { tension: 3, room: 0.6, body: "war", size: 50,
                                      tensionText: "+3.0 st", sizeText: "50 in", roomText: "1.8 s" });
            await h.run(400);
            const after = (await h.sent()).slice(before);
            assert.deepEqual(after.filter((m) => m.type !== "snap"), [], "nothing goes back to the plug-in but the snapshot");
            const s = snaps(after);
            assert.equal(s.length, 1);
            assert.equal(s[0].changed, false);
            assert.equal(s[0].s.params.tension, 3);
            assert.equal(s[0].s.roomSize, 1.8);
            assert.equal(s[0].s.cfg.body, "war");
            assert.equal(s[0].s.edited, true);
            assert.deepEqual(h.errors, []);
        });
    });

    test("a slider dragged in the page is one gesture, and its snapshot is a change of the user's", async () =>
    {
        await withPage({ autoTick: false }, async (h) =>
        {
            await h.run(1000);
            const before = (await h.sent()).length;
            const slider = h.page.locator('input[data-key="tension"]');
            const box = await slider.boundingBox();
            const y = box.y + box.height / 2;
            await h.page.mouse.move(box.x + box.width * 0.5, y);
            await h.page.mouse.down();
            for (const f of [0.6, 0.7, 0.8]) await h.page.mouse.move(box.x + box.width * f, y);
            await h.page.mouse.up();
            await h.run(400);
            const after = (await h.sent()).slice(before);
            const gestures = after.filter((m) => m.type === "gesture").map((m) => [m.key, m.on]);
            assert.deepEqual(gestures, [["tension", true], ["tension", false]]);
            const down = after.findIndex((m) => m.type === "gesture" && m.on);
            const up = after.findIndex((m) => m.type === "gesture" && !m.on);
            const moves = engineMsgs(after, "param").filter((m) => m.name === "tension");
            assert.ok(moves.length >= 2, "the drag moved the tension");
            const moveAt = after.findIndex((m) => m.type === "engine" && m.m.type === "param");
            assert.ok(down < moveAt && moveAt < up, "the moves lie inside the gesture");
            const s = snaps(after);
            assert.equal(s.length, 1);
            assert.equal(s[0].changed, true);
            assert.deepEqual(h.errors, []);
        });
    });
});
