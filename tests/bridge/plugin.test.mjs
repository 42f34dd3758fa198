// The page inside the built plug-in, on a virtual display: the Standalone, and the LV2 in
// jalv.gtk3 under a private JACK server. The page must start by itself, a click on the drum's
// head must strike the native engine (the head flashes, the output carries the stroke), a preset
// chosen in the page must change the sound, and the page's snapshot must reach the state the host
// keeps and come back from it with the same sound selected. Screenshots of the window at its
// default and its minimum size go into KORVEND_SHOTS.
//
// Environment: KORVEND_STANDALONE (the Standalone binary), KORVEND_LV2_BINARY (the plug-in's
// shared object inside its bundle), KORVEND_SHOTS and KORVEND_WORK (folders of the build tree).
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { spawnSync } from "node:child_process";
import { launch, openPage } from "./harness.mjs";
import {
    Desktop, Processes, PipeRecorder, startXvfb, waitFor, sleep, near, wavFormat, readChannel, peak, onset,
    strongestPartial, lowestPartial, decodeStateText, readBlob, lv2Path,
} from "./desktop.mjs";

const STANDALONE = process.env.KORVEND_STANDALONE;
const LV2_BINARY = process.env.KORVEND_LV2_BINARY;
const SHOTS = process.env.KORVEND_SHOTS || path.resolve("build", "screenshots");
const WORK = process.env.KORVEND_WORK || fs.mkdtempSync("/tmp/korvend-bridge-");
const URI = "https://halvane.example/plugins/korvend-drums";

const SELECTED_ROW = [0x6b, 0x4e, 0x26];   // a selected preset row
const PLAIN_ROW = [0x2a, 0x21, 0x18];      // any other row
const QUIET = 3e-4;                        // the output's peak once a stroke has died away (-70 dB)
const OPEN = { w: 1280, h: 650 };          // the editor's size when it opens

// Where the page puts things, read from the same page laid out in Chromium at the same size:
// the head's centre and, per preset, a point of its row's own background.
async function pageLayout(width, height)
{
    const browser = await launch();
    try
    {
        const h = await openPage(browser, { viewport: { width, height }, autoTick: false });
        await h.run(200);
        const layout = await h.page.evaluate(() =>
        {
            const cv = document.getElementById("cv").getBoundingClientRect();
            const rows = {};
            for (const el of document.querySelectorAll("#preList .pre"))
            {
                const r = el.getBoundingClientRect();
                rows[el.textContent.trim()] = { x: r.right - 12, y: r.top + r.height / 2, cx: r.left + r.width / 2 };
            }
            return { head: { x: cv.left + headGeom.O[0], y: cv.top + headGeom.O[1] }, rows };
        });
        await h.close();
        return layout;
    }
    finally
    {
        await browser.close();
    }
}

let layout;
before(async () =>
{
    fs.mkdirSync(SHOTS, { recursive: true });
    layout = await pageLayout(OPEN.w, OPEN.h);
});

// One plug-in window on its own display, for one host.
class Session
{
    constructor(name)
    {
        this.name = name;
        this.dir = path.join(WORK, name);
        fs.rmSync(this.dir, { recursive: true, force: true });
        fs.mkdirSync(path.join(this.dir, "home"), { recursive: true });
        this.procs = new Processes(this.dir);
        const home = path.join(this.dir, "home");
        // A home of its own: the web view's storage, the Standalone's settings and the sound
        // device set-up all start empty.
        this.env = {
            ...process.env,
            HOME: home,
            XDG_CONFIG_HOME: path.join(home, ".config"),
            XDG_DATA_HOME: path.join(home, ".local", "share"),
            XDG_CACHE_HOME: path.join(home, ".cache"),
            NO_AT_BRIDGE: "1",
            GSETTINGS_BACKEND: "memory",
        };
        this.shotNo = 0;
        this.notes = [];
    }

    async open()
    {
        this.display = await startXvfb(this.procs);
        this.env.DISPLAY = this.display;
        this.desk = new Desktop(this.display, this.env);
        this.desk.xdo("mousemove", "1919", "1199"); // nothing hovers over the page
    }

    // The web view at the given size, once the page in it has started by itself: the start card
    // covers everything until then, so the selected row shows its own colour only afterwards.
    async started(row, w = OPEN.w, h = OPEN.h)
    {
        const view = await waitFor("the web view", () => this.desk.webView(w, h), 60000);
        this.view = view;
        await waitFor("the page to start by itself with " + row + " selected",
                      () => this.rowSelected(row), 60000, 500);
        return view;
    }

    // The windows of the plug-in and its web view, for a failure report.
    windowList()
    {
        try
        {
            return this.desk.windows().filter((w) => /korvend|Korvend|jalv/.test(w.name) && w.w > 10)
                .map((w) => `${w.id} "${w.name}" ${w.w}x${w.h}+${w.x}+${w.y}`).join("\n");
        }
        catch (e)
        {
            return "no display";
        }
    }

    shot(tag)
    {
        // A session that failed before its display came up has nothing to take a picture of: the
        // failure it reports must be the one that happened.
        if (!this.desk) return null;
        return this.desk.shotRegion(path.join(this.dir, `${tag}-${this.shotNo++}.png`), 0, 0, 1920, 1200);
    }

    rowColour(row, file)
    {
        const p = layout.rows[row];
        return this.desk.pixel(file || this.shot("row"), Math.round(this.view.x + p.x), Math.round(this.view.y + p.y));
    }

    rowSelected(row)
    {
        return near(this.rowColour(row), SELECTED_ROW);
    }

    clickRow(row)
    {
        const p = layout.rows[row];
        this.desk.click(this.view.x + p.cx, this.view.y + p.y);
    }

    headRegion()
    {
        const x = Math.round(this.view.x + layout.head.x - 90), y = Math.round(this.view.y + layout.head.y - 70);
        return [x, y, 180, 140];
    }

    // A click on the head: the head must stand still before and show the strike right after.
    async strikeHead()
    {
        const [x, y, w, h] = this.headRegion();
        const a = this.desk.shotRegion(path.join(this.dir, "head-a.png"), x, y, w, h);
        await sleep(300);
        const b = this.desk.shotRegion(path.join(this.dir, "head-b.png"), x, y, w, h);
        assert.ok(this.desk.differing(a, b) < 20, this.name + ": the head moves before it is struck");
        // The stroke shows once the engine has played a block and the next batch has reached
        // the page: a flash ring and the ripple of the ringing modes. On a machine that is short
        // of cores a click can be lost before the view takes input; one more is allowed.
        let changed = 0;
        const t0 = Date.now();
        for (let attempt = 1; ; attempt++)
        {
            this.desk.click(this.view.x + layout.head.x, this.view.y + layout.head.y);
            try
            {
                await waitFor(this.name + ": the head to show the strike", () =>
                {
                    const c = this.desk.shotRegion(path.join(this.dir, "head-c.png"), x, y, w, h);
                    changed = this.desk.differing(b, c);
                    return changed > 150;
                }, 6000, 30);
                this.notes.push(`the head showed the strike ${Date.now() - t0} ms after ${attempt === 1 ? "the click" : attempt + " clicks"} (${changed} pixels changed)`);
                return;
            }
            catch (e)
            {
                if (attempt === 2)
                    throw e;
            }
        }
    }

    async close()
    {
        await this.procs.stopAll();
    }
}

// The stroke in a recording: silence before `from`, then a stroke; its lowest strong partial
// (which tells the drum) and its strongest (for the notes).
function stroke(samples, rate, name)
{
    const at = onset(samples, 2e-3);
    assert.ok(at >= 0, name + ": the output does not carry the stroke");
    assert.ok(peak(samples, at, Math.min(samples.length, at + rate)) > 0.02, name + ": the stroke is hardly audible");
    return { low: lowestPartial(samples, rate, at, 0.8), strongest: strongestPartial(samples, rate, at, 0.8) };
}

const partials = (s) => `lowest strong ${s.low} Hz, strongest ${s.strongest} Hz`;

function assertSameDrum(a, b, what)
{
    assert.ok(Math.abs(a.low - b.low) / a.low < 0.04, `${what}: ${partials(a)} against ${partials(b)}`);
}

function assertOtherDrum(a, b, what)
{
    assert.ok(Math.abs(a.low - b.low) / a.low > 0.15, `${what}: ${partials(a)} against ${partials(b)}`);
}

function assertDavulSnapshot(s, where)
{
    assert.deepEqual(s.sel, { user: false, i: 7 }, where);
    assert.equal(s.name, "Davul", where);
    assert.equal(s.cfg.body, "war", where);
    assert.equal(s.cfg.size, 22, where);
    assert.equal(s.params.pos, 0.3, where);
    assert.equal(s.edited, false, where);
}

test("Standalone: the page plays the native engine and comes back from the saved state", async (t) =>
{
    assert.ok(STANDALONE && fs.existsSync(STANDALONE), "KORVEND_STANDALONE names no Standalone to play: " + STANDALONE);
    const s = new Session("standalone");
    // No sound card here: the default sound device writes what the plug-in plays into a pipe,
    // read at the device's own rate.
    const fifo = path.join(s.dir, "out.wav");
    fs.writeFileSync(path.join(s.env.HOME, ".asoundrc"),
                     `pcm.!default {\n type file\n slave.pcm "null"\n file "${fifo}"\n format "wav"\n}\n`);
    const rec = new PipeRecorder(fifo);
    const settings = path.join(s.env.XDG_CONFIG_HOME, "Korvend Drums.settings");
    // A drum rings for seconds: each stroke is struck once the previous one has died away.
    const playedAfter = async (act) =>
    {
        await waitFor("the drum to fall silent", () =>
        {
            const recent = rec.channel(Date.now() - 400);
            return recent.samples.length > 0.2 * recent.rate && peak(recent.samples) < QUIET;
        }, 30000, 250);
        const since = Date.now();
        await act();
        await sleep(1500);
        const x = rec.channel(since);
        fs.writeFileSync(path.join(s.dir, `stroke-${since}.f32`), Buffer.from(x.samples.buffer));
        return x;
    };
    try
    {
        await s.open();
        let app = s.procs.start("standalone", STANDALONE, [], s.env);
        await s.started("Great Drum");
        await sleep(1200);
        const top = s.desk.windows().find((w) => w.name === "Korvend Drums");
        s.desk.shotWindow(top.id, path.join(SHOTS, "standalone-default.png"));

        await waitFor("the sound device", () => rec.format());
        const quiet = rec.channel();
        assert.ok(quiet.samples.length > 0 && peak(quiet.samples) < 1e-4, "the plug-in plays before it is struck");

        let x = await playedAfter(() => s.strikeHead());
        const great = stroke(x.samples, x.rate, "Great Drum");

        s.clickRow("Davul");
        await waitFor("Davul to be selected", () => s.rowSelected("Davul"), 10000);
        await sleep(1500); // its drum is built, and the page's snapshot leaves 400 ms after the last change
        x = await playedAfter(() => s.strikeHead());
        const davul = stroke(x.samples, x.rate, "Davul");
        assertOtherDrum(great, davul, "a new preset should sound different");

        // Closing the window saves the plug-in's state into the Standalone's settings.
        s.desk.click(top.x + top.w - 21, top.y + 16);
        await waitFor("the Standalone to quit", () => app.exited, 20000);
        const text = /name="filterState" val="([^"]*)"/.exec(fs.readFileSync(settings, "utf8"));
        assert.ok(text, "no state saved");
        const blob = readBlob(decodeStateText(text[1]));
        assert.ok(blob, "the saved state is not the plug-in's");
        assert.equal(blob.pageFlag, 1);
        assertDavulSnapshot(blob.snapshot, "saved state");

        // Started again, it restores that state and the page comes back with Davul.
        app = s.procs.start("standalone-again", STANDALONE, [], s.env);
        await s.started("Davul");
        assert.ok(near(s.rowColour("Great Drum"), PLAIN_ROW), "Great Drum is still selected");
        await waitFor("the sound device", () => rec.format());
        await sleep(1000);
        x = await playedAfter(() => s.strikeHead());
        const again = stroke(x.samples, x.rate, "restored Davul");
        assertSameDrum(davul, again, "the restored sound should be the saved one");
        s.notes.push(`Great Drum ${partials(great)}; Davul ${partials(davul)}; restored ${partials(again)}`);

        // The window's own border, dragged far up and left, stops at the smallest size.
        const win = s.desk.windows().find((w) => w.name === "Korvend Drums");
        s.desk.drag(win.x + win.w - 2, win.y + win.h - 2, win.x + 200, win.y + 150);
        await waitFor("the smallest window", () => s.desk.webView(900, 600), 10000);
        await sleep(1500);
        const small = s.desk.windows().find((w) => w.name === "Korvend Drums");
        s.desk.shotWindow(small.id, path.join(SHOTS, "standalone-minimum.png"));
    }
    catch (e)
    {
        s.shot("failure");
        const played = rec.channel();
        const device = played ? `the device played ${played.samples.length} frames, peak ${peak(played.samples)}` : "no sound device";
        throw new Error(e.stack + "\n" + device + "\n--- windows:\n" + s.windowList() + "\n--- standalone log:\n" + s.procs.log("standalone") + s.procs.log("standalone-again"));
    }
    finally
    {
        s.notes.forEach((n) => t.diagnostic(n));
        await s.close();
        rec.close();
    }
});

test("LV2 in jalv.gtk3: the page plays the native engine and comes back from the saved state", async (t) =>
{
    assert.ok(LV2_BINARY && fs.existsSync(LV2_BINARY), "KORVEND_LV2_BINARY names no LV2 binary to load: " + LV2_BINARY);
    const s = new Session("jalv");
    const bundleParent = path.dirname(path.dirname(fs.realpathSync(LV2_BINARY)));
    // A server name of this build tree's own, the same on every run: JACK keeps a small
    // machine-wide table of server names and reuses an entry only for the same name.
    const server = "korvend-bridge-" + crypto.createHash("sha1").update(s.dir).digest("hex").slice(0, 8);
    Object.assign(s.env, { JACK_DEFAULT_SERVER: server, JACK_NO_AUDIO_RESERVATION: "1",
                           LV2_PATH: lv2Path(bundleParent, s.dir) });
    const client = "korvend-ui";
    const ports = [`${client}:audio_out_1`];
    const jackPorts = () => s.desk.run("jack_lsp", []);
    try
    {
        await s.open();
        s.procs.start("jackd", "jackd", ["--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"], s.env);
        await waitFor("the JACK server", () => /system:playback_1/.test(jackPorts()), 15000);

        const startJalv = (name, args) =>
            s.procs.start(name, "jalv.gtk3", ["-x", "--jack-name", client, ...args, URI], s.env);
        let jalv = startJalv("jalv", []);
        await waitFor("the plug-in's outputs", () => jackPorts().includes(ports[0]), 30000);
        await s.started("Great Drum");
        await sleep(1200);
        const top = () => s.desk.windows().find((w) => w.name === "Korvend Drums" && w.depth <= 5);
        s.desk.shotWindow(top().id, path.join(SHOTS, "jalv-default.png"));

        // The server keeps time, so the stroke is recorded around the click.
        const recorded = async (tag, act) =>
        {
            await waitFor("the drum to fall silent", () =>
            {
                const probe = path.join(s.dir, "quiet.wav");
                const r = spawnSync("jack_rec", ["-f", probe, "-d", "1", "-b", "32", ...ports],
                                    { env: s.env, timeout: 10000 });
                return r.status === 0 && peak(readChannel(probe)) < QUIET;
            }, 30000, 100);
            const file = path.join(s.dir, tag + ".wav");
            const rec = s.procs.start("rec-" + tag, "jack_rec", ["-f", file, "-d", "4", "-b", "32", ...ports], s.env);
            await sleep(1000);
            await act();
            await waitFor("the recording", () => rec.exited, 20000);
            const fmt = wavFormat(file);
            const x = readChannel(file, fmt);
            assert.ok(peak(x, 0, Math.floor(0.3 * fmt.rate)) < 1e-4, tag + ": the plug-in plays before it is struck");
            return stroke(x, fmt.rate, tag);
        };

        const great = await recorded("great", () => s.strikeHead());
        s.clickRow("Davul");
        await waitFor("Davul to be selected", () => s.rowSelected("Davul"), 10000);
        await sleep(1500);
        const davul = await recorded("davul", () => s.strikeHead());
        assertOtherDrum(great, davul, "a new preset should sound different");

        // The host saves the plug-in's state: File, Save, a folder name.
        const stateDir = path.join(s.dir, "state");
        s.desk.click(top().x + 18, top().y + 12);
        await sleep(700);
        s.desk.click(top().x + 46, top().y + 37);
        const dialog = await waitFor("the save dialog", () => s.desk.windows().find((w) => w.name === "Save State"), 10000);
        s.desk.xdo("windowfocus", dialog.id);
        await sleep(300);
        s.desk.xdo("type", "--delay", "15", stateDir);
        const stateFile = path.join(stateDir, "state.ttl");
        await waitFor("the saved state", () =>
        {
            if (!fs.existsSync(stateFile))
                s.desk.xdo("key", "Return"); // the first Return may only take the completion
            return fs.existsSync(stateFile);
        }, 10000, 700);
        const ttl = fs.readFileSync(stateFile, "utf8");
        const text = /:StateString>\s+"([^"]*)"/.exec(ttl);
        assert.ok(text, "no plug-in state in the saved state:\n" + ttl);
        const blob = readBlob(decodeStateText(text[1]));
        assert.ok(blob, "the saved state is not the plug-in's");
        assertDavulSnapshot(blob.snapshot, "saved state");

        // A new jalv loading that state brings the page back with Davul.
        await s.procs.stop(jalv);
        await waitFor("the old outputs to go", () => !jackPorts().includes(ports[0]), 10000);
        jalv = startJalv("jalv-again", ["-l", stateDir]);
        await waitFor("the plug-in's outputs", () => jackPorts().includes(ports[0]), 30000);
        await s.started("Davul");
        assert.ok(near(s.rowColour("Great Drum"), PLAIN_ROW), "Great Drum is still selected");
        await sleep(1000);
        const again = await recorded("restored", () => s.strikeHead());
        assertSameDrum(davul, again, "the restored sound should be the saved one");
        s.notes.push(`Great Drum ${partials(great)}; Davul ${partials(davul)}; restored ${partials(again)}`);

        // jalv's window made just large enough for the smallest editor: the editor follows it.
        const host = top();
        s.desk.xdo("windowsize", host.id, "900", String(600 + (s.view.y - host.y)));
        await waitFor("the smallest window", () => s.desk.webView(900, 600), 10000);
        await sleep(1500);
        s.desk.shotWindow(top().id, path.join(SHOTS, "jalv-minimum.png"));
    }
    catch (e)
    {
        s.shot("failure");
        throw new Error(e.stack + "\n--- windows:\n" + s.windowList() + "\n--- jalv log:\n" + s.procs.log("jalv") + s.procs.log("jalv-again") +
                        "\n--- jackd log:\n" + s.procs.log("jackd"));
    }
    finally
    {
        s.notes.forEach((n) => t.diagnostic(n));
        await s.close();
    }
});

